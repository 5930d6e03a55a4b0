import { useEffect, useRef, useState } from 'react';
import { App, Spin, Upload } from 'antd';
import type { UploadFile, UploadProps } from 'antd';

import {
  ACCEPTED_TYPES,
  admissible,
  ATTACHMENT_TOO_LARGE,
  isVideo,
  MAX_ATTACHMENTS,
  uploadAttachment,
  VIDEO_SNAPSHOT_SUFFIX,
} from './attachments';
import { DeleteIcon, PlusIcon } from './icons';

// Progress shown while a file travels: the storage client reports none of its own.
const UPLOADING_PERCENT = 30;

// The upload control's own texts (screen readers and tooltips).
const UPLOAD_LOCALE = { uploading: '上传中', removeFile: '删除', downloadFile: '下载', uploadError: '上传失败', previewFile: '预览' };

// An upload that failed for want of credentials: removed without a message.
const NO_CREDENTIALS = { silent: true } as const;

export interface AttachmentState {
  // Addresses of the finished uploads, in list order.
  urls: string[];
  uploading: boolean;
}

function stateOf(list: UploadFile<string>[]): AttachmentState {
  return {
    urls: list.filter((f) => f.status === 'done' && f.response).map((f) => f.response as string),
    uploading: list.some((f) => f.status === 'uploading'),
  };
}

function Tile({ file, onRemove }: { file: UploadFile<string>; onRemove(): void }) {
  const uploading = file.status === 'uploading';
  const picture = isVideo(file) ? (file.response ? `${file.response}${VIDEO_SNAPSHOT_SUFFIX}` : undefined) : file.thumbUrl;
  return (
    <div className="k-screenshot-feedback-tile" data-testid="attachment" data-status={file.status} title={file.name}>
      {uploading || !picture ? (
        <div className="k-screenshot-feedback-tile-busy">
          <Spin size="small" />
          <span>上传中...</span>
        </div>
      ) : (
        <img src={picture} alt={file.name} draggable={false} />
      )}
      {!uploading && (
        <button type="button" className="k-screenshot-feedback-tile-delete" aria-label={UPLOAD_LOCALE.removeFile} onClick={onRemove}>
          <DeleteIcon />
        </button>
      )}
    </div>
  );
}

export interface AttachmentListProps {
  onChange(state: AttachmentState): void;
}

// Up to four pictures or videos, each uploaded as soon as it is picked. Files of other types are
// dropped without a word; failed uploads leave the list.
export function AttachmentList({ onChange }: AttachmentListProps) {
  const { message } = App.useApp();
  const [list, setList] = useState<UploadFile<string>[]>([]);
  const held = useRef(0);
  // Local previews of the picked pictures (object addresses), by file; released with the file.
  const previews = useRef(new Map<string, string>());

  useEffect(() => {
    const map = previews.current;
    return () => {
      for (const address of map.values()) URL.revokeObjectURL(address);
      map.clear();
    };
  }, []);

  const update = (changed: UploadFile<string>[]) => {
    const map = previews.current;
    const next = changed.map((f) => {
      if (f.thumbUrl || !f.originFileObj || isVideo(f)) return f;
      const address = map.get(f.uid) ?? URL.createObjectURL(f.originFileObj);
      map.set(f.uid, address);
      return { ...f, thumbUrl: address };
    });
    const kept = new Set(next.map((f) => f.uid));
    for (const [uid, address] of map) {
      if (kept.has(uid)) continue;
      URL.revokeObjectURL(address);
      map.delete(uid);
    }
    held.current = next.length;
    setList(next);
    onChange(stateOf(next));
  };

  const beforeUpload: UploadProps['beforeUpload'] = (file, batch) => {
    const verdict = admissible(file, batch, held.current);
    if (verdict === 'too-large') void message.error(ATTACHMENT_TOO_LARGE);
    return verdict === 'accept' ? true : Upload.LIST_IGNORE;
  };

  const customRequest: UploadProps['customRequest'] = ({ file, onProgress, onSuccess, onError }) => {
    onProgress?.({ percent: UPLOADING_PERCENT });
    uploadAttachment(file as File).then(
      (url) => {
        if (url === undefined) {
          onError?.(Object.assign(new Error('no upload credentials'), NO_CREDENTIALS));
          return;
        }
        onSuccess?.(url);
        void message.success('上传成功');
      },
      (err: unknown) => {
        console.error('[问题反馈]上传附件失败', err);
        onError?.(err instanceof Error ? err : new Error(String(err)));
        void message.error('上传失败');
      },
    );
  };

  return (
    <Upload<string>
      className="k-screenshot-feedback-upload"
      listType="picture-card"
      accept={ACCEPTED_TYPES}
      multiple
      fileList={list}
      locale={UPLOAD_LOCALE}
      beforeUpload={beforeUpload}
      customRequest={customRequest}
      onChange={({ fileList }) => update(fileList.filter((f) => f.status !== 'error'))}
      itemRender={(_node, file, _files, actions) => (
        <Tile file={file} onRemove={actions.remove} />
      )}
    >
      {list.length < MAX_ATTACHMENTS && (
        <div className="k-screenshot-feedback-add" data-testid="attachment-add" aria-label="添加附件">
          <PlusIcon />
        </div>
      )}
    </Upload>
  );
}
