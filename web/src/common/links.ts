// Texts read from outside (QR codes, answers) that claim to be links. Only web addresses go to
// the browser: a script, file or custom-scheme address opens nothing.

export function isWebAddress(text: string): boolean {
  try {
    const url = new URL(text.trim());
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

// A decoded QR code as the capture overlay and the assistant dialog see it.
export interface QrText {
  codeType: string;
  content: string;
}

export function opensInBrowser(code: QrText): boolean {
  return code.codeType === 'url' && isWebAddress(code.content);
}
