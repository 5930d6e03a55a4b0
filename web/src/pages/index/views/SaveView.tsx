import { useEffect, useState, type ReactNode } from 'react';
import { App, Button, Checkbox, Modal, Progress, Switch, Tooltip } from 'antd';

import { command } from '../../../bridge/commands';
import { ask } from '../../../bridge/dialog';
import { emitTo, type UnlistenFn } from '../../../bridge/event';
import { listen } from '../../../bridge/events';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';
import { store } from '../../../store/pageStore';
import { migrationPercent, type MigrationProgress } from '../home/gallery';
import { DeleteIcon, FolderIcon } from '../home/icons';
import {
  labelOf,
  MANUAL_SAVING,
  manualSavingOf,
  newlyTicked,
  RETENTION,
  retentionOf,
  shortens,
  type Choice,
  type ManualSaving,
  type Retention,
} from '../save/choices';
import '../save/save.css';
import { openManualSaveFolder, openScreenshotsFolder } from '../shell';
import { SettingsFrame } from './SettingsFrame';

const QUESTION = { kind: 'warning', yesLabel: '确定', noLabel: '取消' } as const;

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');

function logFailure(what: string) {
  return (err: unknown) => console.error(`[设置页面] ${what}: ${String(err)}`);
}

// One labelled row; the labels line up on their colons.
function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="k-screenshot-save-row">
      <span className="k-screenshot-save-label">{label}</span>
      <div className="k-screenshot-save-body">{children}</div>
    </div>
  );
}

// A group of check boxes that keeps exactly one value ticked.
function SingleChoice<T extends string>(props: {
  choices: readonly Choice<T>[];
  value: T;
  onTick: (checked: T[]) => Promise<void>;
  failure: string;
  testId: string;
}) {
  return (
    <Checkbox.Group
      data-testid={props.testId}
      options={props.choices.map((c) => ({ label: c.label, value: c.value }))}
      value={[props.value]}
      onChange={(v) => void props.onTick(v as T[]).catch(logFailure(props.failure))}
    />
  );
}

interface FolderRowProps {
  folder: string;
  emptyTip: string;
  tipOpen: boolean;
  onTip: (open: boolean) => void;
  onOpen: () => void;
  onChange: () => void;
  testId: string;
}

// A folder shown in a box (a click opens it while one is set) with its "更改" button.
function FolderRow({ folder, emptyTip, tipOpen, onTip, onOpen, onChange, testId }: FolderRowProps) {
  return (
    <div className="k-screenshot-save-folder-row">
      <Tooltip title={folder || emptyTip} open={tipOpen} onOpenChange={onTip} placement="top">
        <div
          className={`k-screenshot-save-folder${folder ? '' : ' k-screenshot-save-folder-empty'}`}
          data-testid={testId}
          onClick={() => {
            if (!folder) return;
            onTip(false);
            onOpen();
          }}
        >
          {folder || '未设置'}
        </div>
      </Tooltip>
      <Button size="small" onClick={onChange}>
        更改
      </Button>
    </div>
  );
}

// The save settings window (`save_window`): automatic saving into the gallery, how long the
// gallery keeps captures, the capture folder (with the move of the existing captures) and the
// manual save folder.
export default function SaveView() {
  const { message } = App.useApp();
  const [autoSave, setAutoSave] = useState(true);
  const [retention, setRetention] = useState<Retention>('permanent');
  const [captureFolder, setCaptureFolder] = useState('');
  const [manual, setManual] = useState<ManualSaving>('auto_save');
  const [manualFolder, setManualFolder] = useState('');
  const [captureTip, setCaptureTip] = useState(false);
  const [manualTip, setManualTip] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [progress, setProgress] = useState<MigrationProgress>();
  const [percent, setPercent] = useState(0);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [saveTime, copyAutoSave, custom, manualSave, manualPath] = await Promise.all(
          ['save_time', 'copy_auto_save', 'custom_screenshots_path', 'manual_save', 'manual_save_path'].map((k) =>
            store.get<unknown>(k),
          ),
        );
        if (!live) return;
        setRetention(retentionOf(saveTime));
        setAutoSave(copyAutoSave === undefined || copyAutoSave === null ? true : copyAutoSave === true);
        setCaptureFolder(textOf(custom));
        setManual(manualSavingOf(manualSave));
        setManualFolder(textOf(manualPath));
      } catch (err) {
        logFailure('读取设置失败')(err);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const registered: Promise<UnlistenFn>[] = [
      listen('screenshots_folder_changed', ({ payload }) => {
        const folder = textOf(payload);
        setCaptureFolder(folder);
        store.set('custom_screenshots_path', folder).catch(logFailure('保存图库位置失败'));
      }),
      listen('manual_save_path_changed', ({ payload }) => {
        const folder = textOf(payload);
        if (folder) {
          setManualFolder(folder);
          return;
        }
        // The picker was cancelled: without a folder, saving straight into one cannot be on.
        void (async () => {
          if (textOf(await store.get<unknown>('manual_save_path'))) return;
          setManual('manual_save');
          await store.set('manual_save', true);
          void message.warning('手动保存路径未设置');
        })().catch(logFailure('保存手动保存设置失败'));
      }),
      listen('migration_progress', ({ payload }) => {
        setProgress(payload);
        if (payload.current === 1) setDialogOpen(true);
        setPercent(migrationPercent(payload));
      }),
    ];
    for (const r of registered) r.catch((err: unknown) => console.error('[设置页面] 监听事件注册失败:', err));
    return () => {
      for (const r of registered) r.then((off) => off()).catch(() => undefined);
    };
  }, [message]);

  const onAutoSave = (on: boolean) => {
    setAutoSave(on);
    store.set('copy_auto_save', on).catch(logFailure('保存自动保存设置失败'));
  };

  const onRetention = async (checked: Retention[]) => {
    const next = newlyTicked(retention, checked);
    if (!next) return;
    if (shortens(retention, next)) {
      const label = labelOf(RETENTION, next);
      const yes = await ask(`超过${label}的截图将永久删除，你不能撤销此操作`, {
        ...QUESTION,
        title: `修改图片保留时间为${label}`,
      });
      if (!yes) return;
    }
    await emitTo('main', 'sync_save_setting', next);
    await store.set('save_time', next);
    setRetention(next);
  };

  const onClearAll = async () => {
    if (await ask('确定要清除所有图片？', { ...QUESTION, title: '提示' })) await emitTo('main', 'sync_save_setting', 'clear');
  };

  const onChangeCaptureFolder = () => {
    usage_reporter({ event_name: UsageEventName.CHANGE_IMAGE_PATH, content: { from: 'choose_screenshots_folder' } });
    command('choose_screenshots_folder').catch(logFailure('选择图库位置失败'));
  };

  const onChangeManualFolder = () => {
    usage_reporter({ event_name: UsageEventName.CHANGE_IMAGE_PATH, content: { from: 'choose_manual_save_path' } });
    command('choose_manual_save_path').catch(logFailure('选择手动保存路径失败'));
  };

  const onManual = async (checked: ManualSaving[]) => {
    if (checked.length === 0) return;
    const next = newlyTicked(manual, checked) ?? 'manual_save';
    if (next === 'auto_save') {
      if (!textOf(await store.get<unknown>('manual_save_path'))) await command('choose_manual_save_path');
      await store.set('manual_save', false);
    } else {
      await store.set('manual_save', true);
    }
    setManual(next);
  };

  const openCaptureFolder = () => void openScreenshotsFolder().catch(logFailure('打开图库文件夹失败'));
  const openManualFolder = () => void openManualSaveFolder().catch(logFailure('打开手动保存文件夹失败'));

  const done = percent === 100 || progress?.migrate_done === true;
  return (
    <SettingsFrame view="save" title="保存设置">
      <div className="k-screenshot-save">
        <Row label="自动保存：">
          <Switch size="small" checked={autoSave} onChange={onAutoSave} data-testid="auto-save" />
          <div className="k-screenshot-save-hint">开关开启后截图及录屏自动保存至APP</div>
        </Row>
        <Row label="保存时长：">
          <SingleChoice choices={RETENTION} value={retention} onTick={onRetention} failure="修改保存时长失败" testId="retention" />
          <div className="k-screenshot-save-hint">保留图片30天或7天将永久删除过期图片</div>
        </Row>
        <Row label="图片删除：">
          <Button size="small" icon={<DeleteIcon size={14} />} onClick={() => void onClearAll().catch(logFailure('清除图片失败'))}>
            清除所有图片
          </Button>
        </Row>
        <Row label="图库位置：">
          <FolderRow
            folder={captureFolder}
            emptyTip="未设置自定义路径"
            tipOpen={captureTip}
            onTip={setCaptureTip}
            onOpen={openCaptureFolder}
            onChange={onChangeCaptureFolder}
            testId="capture-folder"
          />
          <Button size="small" className="k-screenshot-save-open" icon={<FolderIcon size={14} />} onClick={openCaptureFolder}>
            打开文件夹
          </Button>
        </Row>
        <Row label="手动保存：">
          <SingleChoice
            choices={MANUAL_SAVING}
            value={manual}
            onTick={onManual}
            failure="修改手动保存设置失败"
            testId="manual-saving"
          />
          <FolderRow
            folder={manualFolder}
            emptyTip="未设置"
            tipOpen={manualTip}
            onTip={setManualTip}
            onOpen={openManualFolder}
            onChange={onChangeManualFolder}
            testId="manual-folder"
          />
        </Row>
      </div>
      <Modal
        open={dialogOpen}
        title="迁移图库文件"
        closable={false}
        maskClosable={false}
        keyboard={false}
        centered
        width={320}
        footer={
          done ? (
            <Button type="primary" onClick={() => setDialogOpen(false)}>
              确定
            </Button>
          ) : null
        }
      >
        <div className="py-2" data-testid="migration-dialog">
          <Progress percent={percent} showInfo={false} />
          <div className="k-screenshot-save-hint mt-2 text-center">
            {done ? '迁移完成' : `迁移中，请勿关闭窗口，否则迁移失败(${progress?.current ?? 0} / ${progress?.total ?? 0})`}
          </div>
        </div>
      </Modal>
    </SettingsFrame>
  );
}
