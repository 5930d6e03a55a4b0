import { SettingsFrame } from './SettingsFrame';

export interface LocalModelViewProps {
  // "install" while the local model is being installed (`/localModelInstall`); absent for the
  // plain chooser (`/localModel`).
  modalType?: 'install';
}

// The local/cloud model chooser (`model_select_window`).
export default function LocalModelView({ modalType }: LocalModelViewProps) {
  return (
    <div data-modal-type={modalType ?? ''} className="contents">
      <SettingsFrame view={modalType === 'install' ? 'localModelInstall' : 'localModel'} title="本地/云端模型选择" />
    </div>
  );
}
