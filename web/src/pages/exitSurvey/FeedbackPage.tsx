import { useEffect, useState } from 'react';
import { Button, Checkbox, Divider, Input } from 'antd';

import { message } from '../../bridge/dialog';
import { showError } from '../../common/notice';
import { useSystemTheme } from '../../common/theme';
import { dragMoving } from '../../common/window';
import { COMPANION_PROGRAM_PROFILE, deliverUsageReport, UsageEventName } from '../../report/usageReporter';
import questionIcon from './assets/question.svg';
import { command } from './commands';
import { reasonOptions, reportArgs, SKIPPED_REASON, toggled } from './reasons';
import './feedback.css';

const THANKS_TIP = '反馈已收到，我们会尽快优化！';

function CloseIcon() {
  return (
    <svg width="22" height="22" viewBox="0 0 22 22" aria-hidden="true">
      <path d="M6 6l10 10M16 6L6 16" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

function UninstallingView() {
  return (
    <div className="k-screenshot-exit-uninstalling">
      <div className="k-screenshot-exit-uninstalling-column" data-drag-area onMouseDown={dragMoving}>
        <div className="k-screenshot-exit-uninstalling-title">正在卸载...</div>
        <div className="k-screenshot-exit-uninstalling-text">请稍候，正在从您的计算机中移除KelvoAI截图</div>
      </div>
    </div>
  );
}

export interface FeedbackPageProps {
  // The source of the reasons' order (tests pass their own).
  random?: () => number;
}

export function FeedbackPage({ random }: FeedbackPageProps) {
  const colorScheme = useSystemTheme();
  const [options] = useState(() => reasonOptions(random));
  const [selectedReasons, setSelectedReasons] = useState<string[]>([]);
  const [feedbackText, setFeedbackText] = useState('');
  const [isSubmitting, setIsSubmitting] = useState(false);
  const [isUninstalling, setIsUninstalling] = useState(false);
  const [deleteData, setDeleteData] = useState(false);

  useEffect(() => {
    command('show_main_window').catch(() => undefined);
  }, []);
  // The kit's toasts live outside the form, at the document's top.
  useEffect(() => {
    document.documentElement.dataset.scheme = colorScheme;
  }, [colorScheme]);

  const close = () => {
    command('complete_uninstall', { tip: '' }).catch(() => undefined);
  };

  const submit = async () => {
    if (selectedReasons.length === 0) {
      showError('请选择至少一个问题原因');
      return;
    }
    setIsSubmitting(true);
    try {
      await command('complete_uninstall', { tip: THANKS_TIP });
    } catch {
      // The button comes back; nothing else to do.
    }
    setIsSubmitting(false);
  };

  const skip = async () => {
    setIsUninstalling(true);
    // The tool may end as soon as the uninstaller has been started (an elevation refused, a
    // quick uninstaller): the report goes out first, waited for no longer than its time-out.
    await deliverUsageReport(
      {
        event_name: UsageEventName.UNINSTALL_FEEDBACK,
        content: { from: 'uninstall_feedback', page_args: reportArgs(selectedReasons, feedbackText) },
      },
      COMPANION_PROGRAM_PROFILE,
    );
    try {
      await command('do_uninstall', {
        reason: [SKIPPED_REASON],
        text: '',
        contactType: '',
        contact: '',
        deleteData,
      });
    } catch {
      message('卸载失败，请重试').catch(() => undefined);
      setIsUninstalling(false);
    }
  };

  if (isUninstalling) return <UninstallingView />;

  return (
    <div className="k-screenshot-exit" data-scheme={colorScheme}>
      <header className="k-screenshot-exit-header" data-drag-area onMouseDown={dragMoving}>
        <span className="k-screenshot-exit-title">卸载KelvoAI截图</span>
        <button type="button" className="k-screenshot-exit-close" tabIndex={-1} aria-label="关闭" onClick={close}>
          <CloseIcon />
        </button>
      </header>
      <Divider className="k-screenshot-exit-divider" />
      <div className="k-screenshot-exit-heading">
        <img src={questionIcon} width={28} height={28} alt="" draggable={false} />
        <span>你遇到问题了吗？给我们机会帮你解决</span>
      </div>
      <div className="k-screenshot-exit-reasons" role="group" aria-label="问题原因">
        {options.map((option) => {
          const chosen = selectedReasons.includes(option.id);
          return (
            <button
              key={option.id}
              type="button"
              role="checkbox"
              aria-checked={chosen}
              data-reason={option.id}
              className={`k-screenshot-exit-reason${chosen ? ' is-chosen' : ''}`}
              onClick={() => setSelectedReasons((s) => toggled(s, option.id))}
            >
              {option.label}
            </button>
          );
        })}
      </div>
      <div className="k-screenshot-exit-text">
        <div className="k-screenshot-exit-label">问题反馈</div>
        <Input
          className="k-screenshot-exit-input"
          value={feedbackText}
          placeholder="（非必填）请在此输入你要反馈的详细内容"
          onChange={(e) => setFeedbackText(e.target.value)}
        />
      </div>
      <div className="k-screenshot-exit-actions">
        <Button
          type="primary"
          size="large"
          className="k-screenshot-exit-submit"
          disabled={isSubmitting}
          onClick={() => void submit()}
        >
          {isSubmitting ? '提交中...' : '提交反馈'}
        </Button>
        <button type="button" className="k-screenshot-exit-skip" onClick={() => void skip()}>
          继续卸载
        </button>
      </div>
      <div className="k-screenshot-exit-delete">
        <Checkbox checked={deleteData} onChange={(e) => setDeleteData(e.target.checked)}>
          删除图库等数据
        </Checkbox>
      </div>
    </div>
  );
}
