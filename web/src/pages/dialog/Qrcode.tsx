import { useEffect, useMemo, useRef, useState } from 'react';
import { Button } from 'antd';

import { openUrl } from '../../bridge/opener';
import { useDialogMetaData } from '../../ai/chat';
import { opensInBrowser } from '../../common/links';
import { ArrowRightIcon, CheckIcon, CopyIcon } from './icons';
import { parseQrList, qrSummary } from './qrcodes';

const COPIED_MS = 2000;

function CopyButton({ content }: { content: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(content);
    } catch (err) {
      console.error(`[二维码] 复制失败: ${String(err)}`);
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <Button type="text" size="small" className="k-screenshot-qr-copy" icon={copied ? <CheckIcon /> : <CopyIcon />} onClick={() => void copy()}>
      复制
    </Button>
  );
}

export interface QrcodeProps {
  qrcodeList: string;
  close: () => void;
}

// The list of QR codes: web addresses as buttons that open the browser, other texts as text,
// each with its copy button.
export function Qrcode({ qrcodeList, close }: QrcodeProps) {
  const codes = useMemo(() => parseQrList(qrcodeList), [qrcodeList]);
  const summary = qrSummary(codes);
  useEffect(() => useDialogMetaData.getState().setTitle('二维码识别'), [qrcodeList]);

  const open = async (content: string) => {
    try {
      await openUrl(content.trim());
    } catch (err) {
      console.error(`[二维码] 打开链接失败: ${String(err)}`);
      return;
    }
    close();
  };

  return (
    <div className="k-screenshot-qr" data-count={codes.length}>
      {summary && <div className="k-screenshot-qr-summary">{summary}</div>}
      {codes.map((code, i) => (
        <div key={i} className="k-screenshot-qr-entry" style={{ marginTop: i === 0 ? 8 : 12 }}>
          {opensInBrowser(code) ? (
            <button type="button" className="k-screenshot-qr-link" title={code.content} onClick={() => void open(code.content)}>
              <span className="k-screenshot-qr-link-text">{code.content}</span>
              <ArrowRightIcon />
            </button>
          ) : (
            <div className="k-screenshot-qr-text">{code.content}</div>
          )}
          <CopyButton content={code.content} />
        </div>
      ))}
    </div>
  );
}
