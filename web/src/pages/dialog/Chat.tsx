import { useEffect } from 'react';
import { Button, Select } from 'antd';

import {
  changeLanguage,
  continueOnWeb,
  copyAnswer,
  languageOptions,
  startAnswer,
  useChatState,
} from '../../ai/chat';
import { openUrl } from '../../bridge/opener';
import { Markdown } from '../../common/markdown';
import { ArrowRightIcon, CheckIcon, CopyIcon, LoadingDots, RegenerateIcon, SwapIcon } from './icons';

function selectedText(): string {
  return window.getSelection()?.toString() ?? '';
}

// Ctrl+C (Cmd+C) copies the selection, or the whole answer once it is complete; Escape closes.
function useChatKeys(close: () => void): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        close();
        return;
      }
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'c') {
        const selection = selectedText();
        if (selection.trim() !== '') {
          void copyAnswer(selection);
          return;
        }
        if (useChatState.getState().chat.done) {
          event.preventDefault();
          void copyAnswer();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);
}

function LanguageRow() {
  const language = useChatState((s) => s.language);
  const local = useChatState((s) => s.localMode);
  return (
    <div className="k-screenshot-chat-languages">
      <Button disabled block>
        自动识别
      </Button>
      <span className="k-screenshot-chat-swap">
        <SwapIcon />
      </span>
      <Select
        className="k-screenshot-chat-language"
        value={language}
        options={languageOptions(local)}
        listHeight={126}
        virtual={false}
        onChange={(value: string) => changeLanguage(value)}
        popupMatchSelectWidth
      />
    </div>
  );
}

function Footer({ type }: { type: string }) {
  const copied = useChatState((s) => s.copied);
  return (
    <div className="k-screenshot-chat-footer">
      <Button type="text" size="small" icon={copied ? <CheckIcon /> : <CopyIcon />} onClick={() => void copyAnswer()}>
        复制
      </Button>
      {type !== 'extract' && (
        <Button type="text" size="small" icon={<RegenerateIcon />} onClick={() => startAnswer()}>
          重新生成
        </Button>
      )}
    </div>
  );
}

function FollowUps() {
  const followUps = useChatState((s) => s.followUps);
  if (followUps.length === 0) return null;
  return (
    <div className="k-screenshot-chat-followups">
      {followUps.map((question, i) => (
        <button
          key={`${i}:${question}`}
          type="button"
          className="k-screenshot-chat-followup"
          title={question}
          onClick={() => void continueOnWeb(question)}
        >
          <span className="k-screenshot-chat-followup-text">{question}</span>
          <ArrowRightIcon />
        </button>
      ))}
    </div>
  );
}

// The kit generates a component's styles when the first one of its kind mounts, which takes
// tens of milliseconds on a busy machine; the footer would pay that in the frame that ends an
// answer. A hidden button mounted with the page pays it while the page waits for its data.
export function ChatStyles() {
  return (
    <div hidden>
      <Button type="text" size="small" tabIndex={-1} />
    </div>
  );
}

export interface ChatProps {
  close: () => void;
}

// A link in the answer opens in the system's browser.
function openLink(url: string): void {
  openUrl(url).catch((err: unknown) => console.error(`[AI] 打开链接失败: ${String(err)}`));
}

// The answer view: the language row of a translation, the answer bubble, its footer, the
// follow-up questions and, in the cloud, the way on to the maker's AI site.
export function Chat({ close }: ChatProps) {
  const chat = useChatState((s) => s.chat);
  const local = useChatState((s) => s.localMode);
  const followUpLoading = useChatState((s) => s.followUpLoading);
  useChatKeys(close);
  return (
    <div className="k-screenshot-chat" data-chat-type={chat.type} data-done={chat.done} data-loading={chat.loading}>
      {chat.type === 'translate' && <LanguageRow />}
      <div className="k-screenshot-chat-bubble" style={{ minHeight: chat.type === 'translate' ? 40 : 80 }}>
        {chat.loading ? <LoadingDots /> : <Markdown source={chat.answer} openLink={openLink} />}
        {chat.done && <Footer type={chat.type} />}
      </div>
      <FollowUps />
      {followUpLoading && !chat.done && (
        <div className="k-screenshot-chat-followup-loading">
          <LoadingDots />
        </div>
      )}
      {chat.done && !local && (
        <Button block className="k-screenshot-chat-web" onClick={() => void continueOnWeb()}>
          去网页问NorvaneAI
        </Button>
      )}
    </div>
  );
}
