import { Modal, Progress } from 'antd';

import { loadGallery, useGallery } from './gallery';

// Shown while the gallery is moved into the default capture folder (the open-folder action of a
// gallery that still lives in the app-data folders), with the progress the native side reports.
export function MigrationDialog() {
  const open = useGallery((s) => s.dialogOpen);
  const progress = useGallery((s) => s.progress);
  const percent = useGallery((s) => s.percent);

  const done = percent === 100 || progress?.migrate_done === true;
  return (
    <Modal
      open={open}
      title="初始化图库文件"
      footer={null}
      centered
      width={320}
      maskClosable={false}
      onCancel={() => {
        useGallery.setState({ dialogOpen: false });
        void loadGallery();
      }}
    >
      <div className="py-2" data-testid="migration-dialog">
        <Progress percent={percent} showInfo={false} />
        <div className="k-screenshot-home-subtle mt-2 text-center text-xs">
          {done ? '初始化完成' : `初始化图库中(${progress?.current ?? 0} / ${progress?.total ?? 0})`}
        </div>
      </div>
    </Modal>
  );
}
