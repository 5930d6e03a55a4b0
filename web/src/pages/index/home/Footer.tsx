import { dragMoving } from '../../../common/window';
import { LogoIcon, ModelProviderLogo, PlatformLogo } from './icons';

// The product line at the bottom; it moves the window like the title bar.
export function Footer() {
  return (
    <footer className="k-screenshot-home-footer" onMouseDown={dragMoving} data-drag-area>
      <LogoIcon size={18} />
      <span className="k-screenshot-home-footer-name">KelvoAI截图</span>
      <span className="k-screenshot-home-footer-divider" />
      <PlatformLogo height={13} />
      <span className="k-screenshot-home-footer-divider" />
      <ModelProviderLogo height={13} />
      <span className="k-screenshot-home-footer-note">提供AI能力支持</span>
    </footer>
  );
}
