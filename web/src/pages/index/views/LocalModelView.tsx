import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { Button } from 'antd';

import { formatSize, initialInstallState, modelPercent, ModelInstall, runtimeFailure, useInstallState } from '../../../ai/install';
import { command } from '../../../bridge/commands';
import { listen } from '../../../bridge/events';
import { exit } from '../../../bridge/process';
import { errorText } from '../../../common/notice';
import { getCurrentWindow, LogicalSize } from '../../../bridge/window';
import { store } from '../../../store/pageStore';
import cloudLogo from './assets/cloud_model_logo.svg';
import localLogo from './assets/local_model_logo.svg';
import { NoticeBody, openWindow, ownWindow } from './localModelParts';
import { SettingsFrame } from './SettingsFrame';

export interface LocalModelViewProps {
  // "install" while the local model is being installed (`/localModelInstall`); absent for the
  // plain chooser (`/localModel`).
  modalType?: 'install';
}

// 0 choose, 1 install, 2 installed, 3 confirm the exit while installing, 4 not installed yet.
type PageState = 0 | 1 | 2 | 3 | 4;

const STATES: Record<PageState, { title: string; width: number; height: number }> = {
  0: { title: '本地/云端模型选择', width: 420, height: 322 },
  1: { title: '部署本地模型', width: 420, height: 240 },
  2: { title: '本地模型部署成功', width: 420, height: 246 },
  3: { title: '本地模型部署中...', width: 420, height: 260 },
  4: { title: '本地模型未部署', width: 420, height: 246 },
};

type ModelType = 'local' | 'cloud';

function logFailure(what: string) {
  return (err: unknown) => console.error(`[本地模型] ${what}失败: ${String(err)}`);
}

function setOwnSize(width: number, height: number): Promise<void> {
  return getCurrentWindow().setSize(new LogicalSize(width, height)).catch(logFailure('设置窗口尺寸'));
}

async function storedTrue(key: string): Promise<boolean> {
  return (await store.get<unknown>(key)) === true;
}

// ---- the choice --------------------------------------------------------------------------------

interface ChoiceProps {
  confirm: (type: ModelType, choice: boolean) => void;
}

function ChoiceView({ confirm }: ChoiceProps) {
  const [installed, setInstalled] = useState(false);
  const [selection, setSelection] = useState<ModelType>('cloud');
  useEffect(() => {
    void setOwnSize(420, 322);
    Promise.all([store.get<unknown>('minicpm_is_installed'), store.get<unknown>('select_model_type')])
      .then(([i, t]) => {
        setInstalled(i === true);
        setSelection(t === 'local' ? 'local' : 'cloud');
      })
      .catch(logFailure('读取设置'));
  }, []);

  const pickLocal = async () => {
    if (installed) {
      if (!(await storedTrue('device_can_use_local'))) {
        void openWindow('device_no_support');
        return;
      }
      setSelection('local');
      return;
    }
    setSelection('cloud');
    confirm('local', true);
  };

  return (
    <div className="k-screenshot-local-choices" data-selection={selection}>
      <div className={`k-screenshot-local-choice${selection === 'cloud' ? ' is-selected' : ''}`} data-choice="cloud">
        <button
          type="button"
          aria-label="云端模型"
          className={`k-screenshot-local-mark${selection === 'cloud' ? ' is-selected' : ''}`}
          onClick={() => setSelection('cloud')}
        />
        <div className="k-screenshot-local-choice-main">
          <div className="k-screenshot-local-choice-label" onClick={() => setSelection('cloud')}>
            云端模型
          </div>
          <div className="k-screenshot-local-choice-line">数据云端解析，算力强，不占用本机资源</div>
        </div>
        <img src={cloudLogo} alt="" width={40} height={40} draggable={false} />
      </div>
      <div className={`k-screenshot-local-choice${selection === 'local' ? ' is-selected' : ''}`} data-choice="local">
        <button
          type="button"
          aria-label="本地模型"
          className={`k-screenshot-local-mark${selection === 'local' ? ' is-selected' : ''}`}
          onClick={() => void pickLocal()}
        />
        <div className="k-screenshot-local-choice-main">
          <div className="k-screenshot-local-choice-label">
            <span>本地模型 </span>
            {!installed && (
              <>
                <span className="k-screenshot-local-need">（需要部署模型）</span>
                <button type="button" className="k-screenshot-local-deploy" onClick={() => confirm('local', false)}>
                  部署
                </button>
              </>
            )}
          </div>
          <div className="k-screenshot-local-choice-line">调用本地模型，数据本地处理，隐私性强</div>
        </div>
        <img src={localLogo} alt="" width={40} height={40} draggable={false} />
      </div>
      <Button type="primary" block onClick={() => confirm(selection, false)}>
        确定
      </Button>
    </div>
  );
}

// ---- installing --------------------------------------------------------------------------------

const STEP_LABELS: Record<string, string> = { downloading: '下载中', extracting: '解压中', done: '已完成' };

interface InstallProps {
  hidden: boolean;
  installerRef: MutableRefObject<ModelInstall | null>;
  finished: () => Promise<void>;
  stop: () => void;
}

// Installs the runtime and starts its server. A failure (the archive missing, its digest wrong,
// the download cancelled, the server not starting) is shown until the user asks again.
function startRuntime(live: () => boolean): void {
  command('init_ollama_service').catch((err: unknown) => {
    logFailure('启动本地模型服务')(err);
    if (live()) useInstallState.setState({ failure: runtimeFailure(errorText(err)), failedStep: 'runtime', retrying: false });
  });
}

function InstallView({ hidden, installerRef, finished, stop }: InstallProps) {
  const { runtimeStep, runtimePercent, latest, total, downloaded, failure, failedStep, retrying } = useInstallState();
  const live = useRef(false);

  useEffect(() => {
    const install = new ModelInstall(finished);
    installerRef.current = install;
    live.current = true;
    useInstallState.setState(initialInstallState);
    const statuses = listen('ollama_service_status', (event) => {
      const payload: { step?: unknown; progress?: unknown } | null = event.payload;
      const step = typeof payload?.step === 'string' ? payload.step : '';
      const progress = typeof payload?.progress === 'number' ? payload.progress : 0;
      useInstallState.setState({ runtimeStep: step, runtimePercent: progress * 100 });
      if (step === 'done') void install.checkModelPresent();
    });
    void (async () => {
      await setOwnSize(420, 236);
      await store.set('model_is_installing', true).catch(logFailure('写入安装状态'));
      startRuntime(() => live.current && installerRef.current === install);
    })();
    return () => {
      live.current = false;
      install.stop();
      if (installerRef.current === install) installerRef.current = null;
      void statuses.then((unlisten) => unlisten());
    };
  }, [installerRef, finished]);

  const tryAgain = () => {
    const install = installerRef.current;
    if (!install) return;
    if (failedStep === 'model') {
      void install.retryPull();
      return;
    }
    useInstallState.setState({ runtimeStep: '', runtimePercent: 0, failure: '', failedStep: '', retrying: false });
    void store
      .set('model_is_installing', true)
      .catch(logFailure('写入安装状态'))
      .then(() => startRuntime(() => live.current && installerRef.current === install));
  };

  const runtimeDone = STEP_LABELS[runtimeStep] === '已完成';
  const modelPresent = latest?.status === 'done';
  const percent = modelPercent(downloaded, total);
  // A failure takes the place of the size line; while it waits for the user, the button reads
  // "重试" instead of "后台部署".
  const waiting = failure !== '' && !retrying;
  return (
    <div
      className="k-screenshot-local-install"
      hidden={hidden}
      data-runtime-step={runtimeStep}
      data-downloaded={downloaded}
      data-failed={failedStep}
    >
      <div className="k-screenshot-local-step" data-step="runtime">
        <span className="k-screenshot-local-step-name">第一步：安装模型运行框架</span>
        {!runtimeDone && failedStep !== 'runtime' && <span className="k-screenshot-local-percent">{Math.round(runtimePercent)}%</span>}
        <span className={`k-screenshot-local-step-state${failedStep === 'runtime' ? ' is-failed' : ''}`}>
          {failedStep === 'runtime' ? '失败' : (STEP_LABELS[runtimeStep] ?? '')}
        </span>
        {!runtimeDone && (
          <button type="button" className="k-screenshot-local-stop" onClick={stop}>
            停止
          </button>
        )}
      </div>
      <div className="k-screenshot-local-divider" />
      <div className={`k-screenshot-local-step${runtimeDone ? '' : ' is-waiting'}`} data-step="model">
        <span className="k-screenshot-local-step-name">第二步：下载安装本地大模型</span>
        {runtimeDone && !modelPresent && <span className="k-screenshot-local-percent">{percent}%</span>}
        <span className={`k-screenshot-local-step-state${failedStep === 'model' ? ' is-failed' : ''}`}>
          {modelPresent ? '已完成' : failedStep === 'model' ? (retrying ? '重试中' : '失败') : '下载中'}
        </span>
        {runtimeDone && !modelPresent && (
          <button type="button" className="k-screenshot-local-stop" onClick={stop}>
            停止
          </button>
        )}
      </div>
      {failure ? (
        <div className="k-screenshot-local-failure" role="alert" title={failure}>
          {failure}
        </div>
      ) : (
        <div className="k-screenshot-local-size">
          <span>模型较大，本步骤预计时间较长</span>
          <span data-size>
            {downloaded < total ? `${formatSize(downloaded)}/${formatSize(total)}` : `${formatSize(total)}/${formatSize(total)}`}
          </span>
        </div>
      )}
      {waiting ? (
        <Button type="primary" block onClick={tryAgain}>
          重试
        </Button>
      ) : (
        <Button type="primary" block onClick={() => void ownWindow.hide()}>
          后台部署
        </Button>
      )}
    </div>
  );
}

// ---- the small views -------------------------------------------------------------------------

function ExitConfirmView({ cancel }: { cancel: () => void }) {
  useEffect(() => {
    void ownWindow.show().then(() => ownWindow.focus());
  }, []);
  const quit = () => {
    store.set('model_is_installing', false).catch(logFailure('写入安装状态'));
    setTimeout(() => exit(0).catch(logFailure('退出应用')), 100);
  };
  return (
    <NoticeBody
      texts={['本地模型部署中', '退出应用后，进程将被打断']}
      dimmed={[1]}
      buttons={[
        { label: '退出', onClick: quit },
        { label: '取消', primary: true, onClick: cancel },
      ]}
    />
  );
}

function SuccessView({ switchToLocal }: { switchToLocal: () => void }) {
  useEffect(() => {
    void (async () => {
      await ownWindow.show();
      await ownWindow.focus();
      await getCurrentWindow().setAlwaysOnTop(true).catch(logFailure('窗口置顶'));
    })();
  }, []);
  return <NoticeBody texts={['本地模型部署成功，是否立即切换']} buttons={[{ label: '切换为本地模型', primary: true, onClick: switchToLocal }]} />;
}

function NotDeployedView({ deploy }: { deploy: () => void }) {
  useEffect(() => {
    void ownWindow.show().then(() => ownWindow.focus());
  }, []);
  return <NoticeBody texts={['调用本地模型，数据本地处理']} buttons={[{ label: '部署本地模型', primary: true, onClick: deploy }]} />;
}

// ---- the page ------------------------------------------------------------------------------------

// The local/cloud model chooser and the local model's installation (`model_select_window`).
export default function LocalModelView({ modalType }: LocalModelViewProps) {
  const install = modalType === 'install';
  const [state, setState] = useState<PageState>(install ? 1 : 0);
  // In install mode the install view starts only once an installed model has been ruled out.
  const [installAllowed, setInstallAllowed] = useState(!install);
  const installer = useRef<ModelInstall | null>(null);

  useEffect(() => {
    const { width, height } = STATES[state];
    void setOwnSize(width, height);
  }, [state]);

  useEffect(() => {
    const stop = listen('exit_model_select_window', () => setState(3));
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const confirm = useCallback(async (type: ModelType, choice: boolean, toast: boolean) => {
    if (type === 'cloud') {
      await store.set('select_model_type', 'cloud').catch(logFailure('保存模型选择'));
      await ownWindow.close();
      return;
    }
    if (!(await storedTrue('device_can_use_local'))) {
      void openWindow('device_no_support');
      return;
    }
    if (await storedTrue('minicpm_is_installed')) {
      await store.set('select_model_type', 'local').catch(logFailure('保存模型选择'));
      if (toast) {
        command('show_toast_window', { toastType: 'success', message: '已切换为本地模型', monitorId: 'primary' })
          .catch(logFailure('显示提示'))
          .finally(() => void ownWindow.close());
        void ownWindow.hide();
      } else {
        await ownWindow.close();
      }
      return;
    }
    setState(choice ? 4 : 1);
  }, []);

  // Install mode: an installed model needs no installation; an unsupported device is told so
  // and the installation goes ahead.
  useEffect(() => {
    if (!install) return;
    void (async () => {
      if (await storedTrue('minicpm_is_installed')) {
        await confirm('local', false, false);
        return;
      }
      if (!(await storedTrue('device_can_use_local'))) void openWindow('device_no_support');
      setInstallAllowed(true);
    })();
  }, [install, confirm]);

  const finished = useCallback(async () => {
    await store.set('model_is_installing', false).catch(logFailure('写入安装状态'));
    await store.set('minicpm_is_installed', true).catch(logFailure('写入安装状态'));
    setState(2);
  }, []);

  const stopInstall = useCallback(() => {
    installer.current?.stop();
    setState(0);
    store.set('model_is_installing', false).catch(logFailure('写入安装状态'));
    command('stop_ollama_service').catch(logFailure('停止本地模型服务'));
  }, []);

  const onClose = () => {
    if (state === 4) setState(0);
    else if (state === 1 || state === 3) void ownWindow.hide();
    else void ownWindow.close();
  };

  return (
    <div data-modal-type={modalType ?? ''} data-state={state} className="contents">
      <SettingsFrame view={install ? 'localModelInstall' : 'localModel'} title={STATES[state].title} onClose={onClose}>
        {state === 0 && <ChoiceView confirm={(type, choice) => void confirm(type, choice, false)} />}
        {(state === 1 || state === 3) && installAllowed && (
          <InstallView hidden={state === 3} installerRef={installer} finished={finished} stop={stopInstall} />
        )}
        {state === 3 && <ExitConfirmView cancel={() => setState(1)} />}
        {state === 2 && <SuccessView switchToLocal={() => void confirm('local', false, true)} />}
        {state === 4 && <NotDeployedView deploy={() => void confirm('local', false, false)} />}
      </SettingsFrame>
    </div>
  );
}
