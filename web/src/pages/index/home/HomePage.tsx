import { useEffect } from 'react';
import { App } from 'antd';

import { dragMoving } from '../../../common/window';
import { Banner } from './Banner';
import { FloatingCapture } from './FloatingCapture';
import { Footer } from './Footer';
import { Gallery } from './Gallery';
import { startGallery } from './gallery';
import { openItem } from './itemActions';
import { handleSetting, startHome } from './launchers';
import { MigrationDialog } from './MigrationDialog';
import { bindHomeNotices } from './notices';
import { TitleBar } from './TitleBar';
import { TrayMissingLine } from './TrayMissingLine';

import './home.css';

const suppressContextMenu = (e: MouseEvent) => e.preventDefault();

// The view of "/" in the main window: title bar, banner, gallery, footer and the floating
// capture button, in a 400 by 740 frameless window.
export function HomePage() {
  const { message, modal } = App.useApp();
  useEffect(() => {
    bindHomeNotices(message, modal);
    return () => bindHomeNotices(undefined, undefined);
  }, [message, modal]);

  useEffect(() => {
    document.addEventListener('contextmenu', suppressContextMenu);
    const stopHome = startHome();
    const stopGallery = startGallery({ openPreview: (item) => void openItem(item, 'preview') });
    return () => {
      document.removeEventListener('contextmenu', suppressContextMenu);
      stopHome();
      stopGallery();
    };
  }, []);

  return (
    <div className="k-screenshot-home" data-testid="home-page">
      <TitleBar />
      <div className="k-screenshot-home-drag-strip" onMouseDown={dragMoving} data-drag-area />
      <Banner handleSetting={handleSetting} />
      <Gallery />
      <TrayMissingLine />
      <Footer />
      <FloatingCapture />
      <MigrationDialog />
    </div>
  );
}
