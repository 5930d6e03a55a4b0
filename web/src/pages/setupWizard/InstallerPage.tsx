import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Button, Checkbox } from 'antd';

import { open } from '../../bridge/dialog';
import { listen } from './events';
import { dragMoving } from '../../common/window';
import { showError } from '../../common/notice';
import { PRODUCT_SITE_URL } from '../../common/settings';
import { COMPANION_PROGRAM_PROFILE, createUsageReporter, UsageEventName } from '../../report/usageReporter';
import logo from '../../common/assets/product_logo.svg';
import {
  buildInstallFolder,
  DEFAULT_INSTALL_PATH,
  isForbiddenFolder,
  nextPercent,
  progressPercent,
  shouldDeletePrevious,
} from './installer';
import { command } from './commands';
import './installer.css';

const usage_reporter = createUsageReporter(COMPANION_PROGRAM_PROFILE);

// Mouse-down on a drag area: a primary press (single or double click) on the area itself moves
// the window; a double click never maximises it.
export const dragWindowOnMouseDown = (event: MouseEvent<HTMLElement>) => dragMoving(event);

function MinusIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M3 8h10" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

function CloseIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

function Chevron({ up }: { up: boolean }) {
  return (
    <svg viewBox="0 0 18 18" width="18" height="18" aria-hidden="true" className="k-setup-chevron">
      <path d={up ? 'M5 11l4-4 4 4' : 'M5 7l4 4 4-4'} fill="none" stroke="currentColor" strokeWidth="1.4"
        strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

interface HeaderProps {
  closeDisabled: boolean;
}

function Header({ closeDisabled }: HeaderProps) {
  const ignore = () => undefined;
  return (
    <div className="k-setup-header" onMouseDown={dragWindowOnMouseDown} data-testid="drag-area">
      <button type="button" className="k-setup-icon-button" aria-label="最小化"
        onClick={() => { command('minimize_window').catch(ignore); }}>
        <MinusIcon />
      </button>
      <button type="button" className="k-setup-icon-button" aria-label="关闭" disabled={closeDisabled}
        onClick={() => { command('close_window').catch(ignore); }}>
        <CloseIcon />
      </button>
    </div>
  );
}

export function InstallerPage() {
  const [installPath, setInstallPath] = useState(DEFAULT_INSTALL_PATH);
  const [createShortcut, setCreateShortcut] = useState(true);
  const [agreeToTerms, setAgreeToTerms] = useState(true);
  const [isInstalling, setIsInstalling] = useState(false);
  const [installPercent, setInstallPercent] = useState(0);
  const [customPanelOpen, setCustomPanelOpen] = useState(false);
  const [productVersion, setProductVersion] = useState('1.2.3');
  const [initInstallPath, setInitInstallPath] = useState<string | null>(null);
  const closeTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    command('show_main_window').catch(() => undefined);
    command('get_version')
      .then((v) => { if (typeof v === 'string') setProductVersion(v); })
      .catch(() => undefined);
    command('get_reg_install_path')
      .then((folder) => {
        if (typeof folder === 'string' && folder !== '') {
          setInstallPath(folder);
          setInitInstallPath(folder);
        } else {
          setInstallPath(DEFAULT_INSTALL_PATH);
        }
      })
      .catch(() => setInstallPath(DEFAULT_INSTALL_PATH));
  }, []);

  useEffect(() => {
    const close = () => { command('close_window').catch(() => undefined); };
    const stops = [
      listen('install-progress', ({ payload }) => {
        const percent = progressPercent(payload);
        if (percent !== undefined) setInstallPercent((current) => nextPercent(current, percent));
      }),
      listen('install-complete', () => {
        setInstallPercent(100);
        command('cleanup_install_temp_files').catch(() => undefined);
        window.clearTimeout(closeTimer.current);
        closeTimer.current = window.setTimeout(close, 2000);
      }),
      listen('close-window', close),
      // The setup program could not be found: nothing will happen any more, so say why and let
      // the user close the window.
      listen('install-error', ({ payload }) => {
        showError(typeof payload === 'string' ? payload : '安装失败');
        setIsInstalling(false);
      }),
    ];
    return () => {
      window.clearTimeout(closeTimer.current);
      for (const stop of stops) stop.then((fn) => fn()).catch(() => undefined);
    };
  }, []);

  const startInstall = async () => {
    setIsInstalling(true);
    setInstallPercent(0);
    try {
      await command('set_install_path', { path: installPath, createShortcut });
      usage_reporter({
        event_name: UsageEventName.INSTALL,
        content: {
          from: productVersion,
          page_args: JSON.stringify({ install_path: installPath, init_install_path: initInstallPath }),
        },
      });
      await command('start_install', { installPath, isDelete: shouldDeletePrevious(initInstallPath, installPath) });
    } catch {
      showError('安装失败');
      setIsInstalling(false);
    }
  };

  const chooseFolder = async () => {
    let chosen: unknown;
    try {
      chosen = await open({ directory: true, multiple: false, title: '选择安装路径' });
    } catch {
      showError('选择路径失败');
      return;
    }
    if (typeof chosen !== 'string' || chosen === '') return;
    if (isForbiddenFolder(chosen)) {
      showError('不能选择系统目录作为安装路径，请选择其他文件夹。');
      return;
    }
    setInstallPath(buildInstallFolder(chosen));
  };

  if (isInstalling) {
    return (
      <div className="k-setup-page">
        <Header closeDisabled />
        <div className="k-setup-progress">
          <img src={logo} width={80} height={80} alt="" className="k-setup-logo" draggable={false} />
          <div className="k-setup-subtitle">KelvoAI截图</div>
          <div className="k-setup-title">正在安装 KelvoAI截图...</div>
          <div className="k-setup-track" role="progressbar" aria-valuenow={installPercent} aria-valuemin={0} aria-valuemax={100}>
            <div className="k-setup-fill" style={{ width: `${Math.min(installPercent, 100)}%` }} />
          </div>
          <div className="k-setup-percent">{installPercent}%</div>
        </div>
      </div>
    );
  }

  return (
    <div className="k-setup-page">
      <Header closeDisabled={false} />
      <div className="k-setup-form">
        <img src={logo} width={80} height={80} alt="" className="k-setup-logo" draggable={false} />
        <div className="k-setup-subtitle">KelvoAI截图</div>
        <Button type="primary" size="large" shape="round" className="k-setup-install"
          disabled={!agreeToTerms || isInstalling} onClick={() => { void startInstall(); }}>
          一键安装
        </Button>
        {customPanelOpen ? (
          <>
            <button type="button" className="k-setup-toggle" aria-label="收起" onClick={() => setCustomPanelOpen(false)}>
              <Chevron up />
            </button>
            <div className="k-setup-panel">
              <div className="k-setup-path-line">
                <span>安装路径：</span>
                <span className="k-setup-path" title={installPath}>{installPath}</span>
                <button type="button" className="k-setup-change" onClick={() => { void chooseFolder(); }}>更改路径</button>
              </div>
              <Checkbox checked={agreeToTerms} onChange={(e) => setAgreeToTerms(e.target.checked)}>
                我已阅读并同意
                <a className="k-setup-link" href={`${PRODUCT_SITE_URL}/privacy.html`} target="_blank" rel="noreferrer"
                  onClick={(e) => e.stopPropagation()}>《隐私政策》</a>
              </Checkbox>
              <Checkbox checked={createShortcut} onChange={(e) => setCreateShortcut(e.target.checked)}>
                创建快捷方式
              </Checkbox>
            </div>
          </>
        ) : (
          <button type="button" className="k-setup-toggle k-setup-toggle-collapsed" onClick={() => setCustomPanelOpen(true)}>
            <span>自定义安装</span>
            <Chevron up={false} />
          </button>
        )}
      </div>
    </div>
  );
}
