import type { QrText } from '../../common/links';

// The QR codes that the capture overlay read, as the dialog lists them.

// The entries of a `qrcodeList` text; a text that is not a list of codes gives none.
export function parseQrList(text: string): QrText[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (err) {
    console.error(`[二维码] 解析二维码列表失败: ${String(err)}`);
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter((v): v is Record<string, unknown> => typeof v === 'object' && v !== null)
    .map((v) => ({ codeType: String(v.codeType ?? ''), content: String(v.content ?? '') }));
}

// "识别到N个二维码（L个链接，T个文本）" for more than one code, a part with no codes left out (the
// comma stays); null for a single code or none.
export function qrSummary(codes: readonly QrText[]): string | null {
  if (codes.length <= 1) return null;
  const links = codes.filter((c) => c.codeType === 'url').length;
  const texts = codes.filter((c) => c.codeType === 'text').length;
  const linkPart = links > 0 ? `${links}个链接` : '';
  const textPart = texts > 0 ? `${texts}个文本` : '';
  return `识别到${codes.length}个二维码（${linkPart}，${textPart}）`;
}
