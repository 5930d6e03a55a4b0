import { LOCAL_MODEL_SERVER } from '../common/settings';

// The local model server as the pages reach it: over HTTP on the loopback address, with JSON
// both ways.

export { LOCAL_MODEL_SERVER };

// The name under which the install page pulls the model and the answer view asks for it: a
// public model hub's host followed by the model's repository.
export const LOCAL_MODEL_REFERENCE = 'modelscope.cn/OpenBMB/MiniCPM-V-2_6-gguf';

export const JSON_HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json' } as const;

export function localServerFetch(path: string, init: RequestInit = {}): Promise<Response> {
  return fetch(`${LOCAL_MODEL_SERVER}${path}`, { headers: JSON_HEADERS, ...init });
}

// The server's own reason in an error reply: its JSON `error` member, or the start of its text.
export async function replyReason(response: Response): Promise<string> {
  let text = '';
  try {
    text = (await response.text()).trim();
  } catch {
    return '';
  }
  try {
    const { error } = JSON.parse(text) as { error?: unknown };
    if (typeof error === 'string') return error;
  } catch {
    // not JSON: the text itself
  }
  return text.slice(0, 200);
}
