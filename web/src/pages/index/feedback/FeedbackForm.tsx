import { useRef, useState } from 'react';
import { App, Button, Checkbox, Input } from 'antd';
import type { TextAreaRef } from 'antd/es/input/TextArea';

import { command } from '../../../bridge/commands';
import { getCurrentWindow } from '../../../bridge/window';
import { AttachmentList, type AttachmentState } from './AttachmentList';
import { CONTENT_MAX_LENGTH, MOBILE_MAX_LENGTH, submitFeedback, validateDraft, type QuestionType } from './submission';

import './feedback.css';

const QUESTION_TYPES: Array<{ value: QuestionType; label: string }> = [
  { value: 1, label: '异常反馈' },
  { value: 2, label: '功能建议' },
];

// How long the page's own success message stays when the toast window could not show it.
const OWN_SUCCESS_NOTICE_MS = 1500;

const describe = (err: unknown) => (err instanceof Error ? err.message : String(err));
const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function FeedbackForm() {
  const { message } = App.useApp();
  const [questionType, setQuestionType] = useState<QuestionType>(1);
  // The fields are not controlled: what is kept is the trimmed text, while the field shows what
  // was typed (a blank typed at the end stays until the next word).
  const [content, setContent] = useState('');
  const [mobile, setMobile] = useState('');
  const [attachments, setAttachments] = useState<AttachmentState>({ urls: [], uploading: false });
  const [busy, setBusy] = useState(false);
  const textArea = useRef<TextAreaRef>(null);

  // The report went out: from here on nothing may say the submission failed.
  const finish = async () => {
    try {
      await command('show_toast_window', { toastType: 'success', message: '提交成功', monitorId: 'primary' });
    } catch (err) {
      console.error(`[问题反馈]显示提交成功提示失败: ${describe(err)}`);
      void message.success('提交成功');
      await delay(OWN_SUCCESS_NOTICE_MS);
    }
    // Sent before the close: a closed page cannot send anything any more.
    command('create_window', { label: 'join_community_window' }).catch((err: unknown) =>
      console.error(`[问题反馈]打开社群窗口失败: ${describe(err)}`),
    );
    await getCurrentWindow()
      .close()
      .catch((err: unknown) => console.error(`[问题反馈]关闭窗口失败: ${describe(err)}`));
  };

  const submit = async () => {
    if (busy) return;
    const invalid = validateDraft({ content, mobile });
    if (invalid) {
      void message.warning(invalid.message);
      if (invalid.field === 'content') textArea.current?.focus();
      return;
    }
    setBusy(true);
    try {
      await submitFeedback({ questionType, content, mobile, urls: attachments.urls }, { onSent: finish });
    } catch (err) {
      console.error(`[问题反馈]提交失败: ${describe(err)}`);
      void message.error('提交失败');
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="k-screenshot-feedback"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <div className="k-screenshot-feedback-row">
        <span className="k-screenshot-feedback-label">问题类型：</span>
        <div className="k-screenshot-feedback-types" role="group" aria-label="问题类型">
          {QUESTION_TYPES.map(({ value, label }) => (
            <Checkbox key={value} checked={questionType === value} onChange={() => setQuestionType(value)}>
              {label}
            </Checkbox>
          ))}
        </div>
      </div>
      <p className="k-screenshot-feedback-hint">异常反馈建议复现问题后点我提交</p>

      <div className="k-screenshot-feedback-row k-screenshot-feedback-row-top">
        <label className="k-screenshot-feedback-label" htmlFor="feedback-content">
          <span className="k-screenshot-feedback-required" aria-hidden="true">
            *
          </span>
          我要反馈：
        </label>
        <Input.TextArea
          id="feedback-content"
          ref={textArea}
          className="k-screenshot-feedback-content"
          placeholder="请在此输入你要反馈的详细内容"
          maxLength={CONTENT_MAX_LENGTH}
          rows={6}
          onChange={(e) => setContent(e.target.value.trim())}
        />
      </div>

      <div className="k-screenshot-feedback-row k-screenshot-feedback-row-top">
        <span className="k-screenshot-feedback-label">上传附件：</span>
        <AttachmentList onChange={setAttachments} />
      </div>

      <div className="k-screenshot-feedback-row">
        <label className="k-screenshot-feedback-label" htmlFor="feedback-mobile">
          联系方式：
        </label>
        <Input
          id="feedback-mobile"
          placeholder="手机号（非必填）"
          maxLength={MOBILE_MAX_LENGTH}
          inputMode="numeric"
          autoComplete="tel"
          onChange={(e) => setMobile(e.target.value.trim())}
        />
      </div>

      <Button type="primary" htmlType="submit" className="k-screenshot-feedback-submit" loading={busy} disabled={attachments.uploading}>
        提交
      </Button>
    </form>
  );
}
