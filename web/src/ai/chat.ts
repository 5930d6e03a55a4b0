import { createParser, type EventSourceMessage } from 'eventsource-parser';
import { create } from 'zustand';

import { chatControllerchat, externalControllerscreenshotShareCreate, type ChatBotCode, type ChatRequest } from '../api/sdk';
import { uploadImage } from '../api/stsUploader';
import { command } from '../bridge/commands';
import { openUrl } from '../bridge/opener';
import { showError } from '../common/notice';
import { WEBSITE_URL } from '../common/settings';
import { setWindowResize } from '../common/window';
import { store } from '../store/pageStore';
import { readLines } from './lines';
import { LOCAL_MODEL_REFERENCE, localServerFetch, replyReason } from './localModel';
import { localPrompt, TRANSLATE_QUESTION_PREFIX } from './prompts';

// The answer of one assistant dialog: one question about one captured image, answered by the
// local model server (settings key `select_model_type` "local") or by the maker's cloud chat
// service, streamed in as markdown. Everything runs on the page's event loop; at most one
// request runs at a time, and every start or clear aborts the one before.

export interface BotEntry {
  botCode: ChatBotCode;
  title: string;
}

export const botCodeMap: Record<string, BotEntry> = {
  explain: { botCode: 'AI_IMG_SUMMARY', title: '解释' },
  extract: { botCode: 'AI_IMG_EXTRACT', title: '提取文字' },
  translate: { botCode: 'AI_IMG_TRANSLATE', title: '翻译' },
  reply: { botCode: 'AI_HELP_REPLY', title: '高情商回复' },
};

export interface LanguageOption {
  value: string;
  label: string;
}

// Stored and sent by value; shown by label. Keep the order: it is the list's order.
export const options: readonly LanguageOption[] = [
  { value: '中文（简体）', label: '中文（简体）' },
  { value: '中文（繁體）', label: '中文（繁體）' },
  { value: '英文', label: 'English（英文）' },
  { value: '日语', label: '日本語（日语）' },
  { value: '韩语', label: '한국어（韩语）' },
  { value: '法语', label: 'Français（法语）' },
  { value: '德语', label: 'Deutsch（德语）' },
  { value: '西班牙语', label: 'Español（西班牙语）' },
  { value: '意大利语', label: 'Italiano（意大利语）' },
  { value: '葡萄牙语', label: 'Português（葡萄牙语）' },
  { value: '俄语', label: 'Русский（俄语）' },
];

const NOT_LOCAL = ['中文（繁體）', '韩语'];

export function languageOptions(local: boolean): LanguageOption[] {
  return local ? options.filter((o) => !NOT_LOCAL.includes(o.value)) : [...options];
}

export const DEFAULT_LANGUAGE = '中文（简体）';

export const LOCAL_OPTIONS = {
  temperature: 0.7,
  top_p: 0.9,
  top_k: 40,
  num_predict: 1024,
  stop: ['</s>', 'Human:', 'Assistant:'],
} as const;

export interface ChatData {
  title: string;
  type: string;
  answer: string;
  done: boolean;
  loading: boolean;
}

export const defaultChatData: ChatData = { title: '', type: '', answer: '', done: false, loading: true };

export interface Conversation {
  id: string;
  botCode: ChatBotCode | '';
}

export const defaultConversation: Conversation = { id: '', botCode: '' };

export interface ChatState {
  chat: ChatData;
  conversation: Conversation;
  followUps: string[];
  followUpLoading: boolean;
  language: string;
  copied: boolean;
  // Read when the view is first shown, for the parts that differ between the modes.
  localMode: boolean;
}

export const useChatState = create<ChatState>(() => ({
  chat: defaultChatData,
  conversation: defaultConversation,
  followUps: [],
  followUpLoading: false,
  language: DEFAULT_LANGUAGE,
  copied: false,
  localMode: false,
}));

// The dialog's header and completion, shared with the dialog page.
export interface DialogMetaData {
  title: string;
  chatDone: boolean;
  setTitle(title: string): void;
  setChatDone(done: boolean): void;
  clear(): void;
}

export const useDialogMetaData = create<DialogMetaData>((set) => ({
  title: '',
  chatDone: false,
  setTitle: (title) => set({ title }),
  setChatDone: (chatDone) => set({ chatDone }),
  clear: () => set({ title: '', chatDone: false }),
}));

// What the answer needs of the dialog page it sits in.
export interface ChatHost {
  close(): void;
  resetScroll(): void;
}

export interface ChatPayload {
  actionType: string;
  base64Data: string;
}

// ---- the running request ---------------------------------------------------------------------

let host: ChatHost = { close: () => undefined, resetScroll: () => undefined };
let scrollAlong: () => void = () => undefined;
let payload: ChatPayload | null = null;
// What the requests for the current payload send as the image: the data URL itself locally,
// the uploaded copy's address in the cloud. Taken once per payload.
let imageReference: string | null = null;
let abortRunning: (() => void) | null = null;
// Every start and clear begins a new generation; late results of an older one are dropped.
let generation = 0;
let copiedTimer: ReturnType<typeof setTimeout> | undefined;

export function setChatHost(next: ChatHost): void {
  host = next;
}

export function registerScrollAlong(routine: () => void): void {
  scrollAlong = routine;
}

function scrollAlongAfter(ms: number): void {
  setTimeout(() => scrollAlong(), ms);
}

function abortable(): AbortController {
  const controller = new AbortController();
  abortRunning = () => {
    if (controller.signal.aborted) console.warn('AbortController already aborted:', controller);
    controller.abort();
  };
  return controller;
}

function abort(): void {
  abortRunning?.();
  abortRunning = null;
}

// ---- the answer text: pieces are gathered and shown at most once per frame --------------------

const FLUSH_MS = 16;
let pendingText = '';
let flushTimer: ReturnType<typeof setTimeout> | undefined;

function flush(): void {
  if (flushTimer !== undefined) clearTimeout(flushTimer);
  flushTimer = undefined;
  if (!pendingText) return;
  const text = pendingText;
  pendingText = '';
  const { chat } = useChatState.getState();
  useChatState.setState({ chat: { ...chat, answer: chat.answer + text, loading: false, done: false } });
}

function dropPending(): void {
  if (flushTimer !== undefined) clearTimeout(flushTimer);
  flushTimer = undefined;
  pendingText = '';
}

function appendAnswer(text: string): void {
  pendingText += text;
  const { chat } = useChatState.getState();
  if (chat.loading) flush();
  else if (flushTimer === undefined) flushTimer = setTimeout(flush, FLUSH_MS);
  useDialogMetaData.getState().setChatDone(false);
}

function finishAnswer(replacement?: string): void {
  flush();
  const { chat } = useChatState.getState();
  useChatState.setState({
    chat: { ...chat, answer: replacement ?? chat.answer, done: true, loading: false },
  });
  useDialogMetaData.getState().setChatDone(true);
}

export const NO_ANSWER = '没有收到回答，请重试';
export const REQUEST_FAILED = '请求失败，请重试';
export const LOCAL_REPLY_UNSUPPORTED = '本地模型暂不支持高情商回复，请切换到云端模型';

// A stream that ended, or broke off, before its final line or event: what arrived is the answer,
// and when nothing did, the error takes its place. Either way the answer is done and its footer
// offers to copy it or to ask again.
function endUnfinished(error = NO_ANSWER): void {
  flush();
  const { chat } = useChatState.getState();
  if (chat.done) return;
  if (chat.answer === '') console.error(`[AI] ${error}`);
  finishAnswer(chat.answer === '' ? error : undefined);
}

// ---- language --------------------------------------------------------------------------------

async function readLanguage(): Promise<string> {
  const stored = await store.get<unknown>('translate_target');
  if (typeof stored === 'string' && stored !== '') return stored;
  await store.set('translate_target', DEFAULT_LANGUAGE);
  return DEFAULT_LANGUAGE;
}

// ---- starting an answer ------------------------------------------------------------------------

async function isLocalMode(): Promise<boolean> {
  return (await store.get<unknown>('select_model_type')) === 'local';
}

// A new payload from the page: its language, then the answer.
export async function receivePayload(next: ChatPayload): Promise<void> {
  abort();
  const gen = ++generation;
  payload = next;
  imageReference = null;
  const [language, local] = await Promise.all([readLanguage(), isLocalMode()]);
  if (gen !== generation) return;
  useChatState.setState({ language, localMode: local });
  startAnswer();
}

export function startAnswer(): void {
  if (!payload) return;
  abort();
  dropPending();
  const gen = ++generation;
  const entry = botCodeMap[payload.actionType];
  if (!entry) {
    console.error(`[AI] 未知的操作: ${payload.actionType}`);
    return;
  }
  setWindowResize(420, 240).catch((err: unknown) => console.error(`[AI] 设置窗口尺寸失败: ${String(err)}`));
  useChatState.setState({
    chat: { ...defaultChatData, title: entry.title, type: payload.actionType },
    followUps: [],
    followUpLoading: false,
    conversation: { id: '', botCode: entry.botCode },
  });
  const meta = useDialogMetaData.getState();
  meta.setTitle(entry.title);
  meta.setChatDone(false);
  host.resetScroll();
  void prepareRequest(gen, entry.botCode);
}

async function prepareRequest(gen: number, botCode: ChatBotCode): Promise<void> {
  const current = payload;
  if (!current) return;
  try {
    const local = await isLocalMode();
    if (gen !== generation) return;
    if (imageReference === null) {
      const reference = local ? current.base64Data : await uploadImage(current.base64Data);
      if (gen !== generation) return;
      imageReference = reference;
    }
    const request: Omit<ChatRequest, 'stream'> = { botCode, files: [{ type: 'image', fileUrl: imageReference }] };
    if (current.actionType === 'translate') {
      request.question = TRANSLATE_QUESTION_PREFIX + useChatState.getState().language;
    }
    if (local) await localRequest(gen, request);
    else await cloudRequest(gen, request);
  } catch (err) {
    // The upload and the API client have told the user already; the answer ends, so that it can
    // be asked again.
    console.error(`[AI] 请求失败: ${String(err)}`);
    if (gen === generation) endUnfinished(REQUEST_FAILED);
  }
}

// ---- local -----------------------------------------------------------------------------------

// Local requests under way in this page; `is_model_using` holds while there is one, so that the
// server's idle stop waits for the answer and no longer than that.
let localRunning = 0;

async function modelInUse(used: boolean): Promise<void> {
  try {
    await store.set('is_model_using', used);
  } catch (err) {
    console.error(`[AI] 写入模型使用状态失败: ${String(err)}`);
  }
}

export function localRequestBody(prompt: string, image: string) {
  return {
    stream: true,
    model: LOCAL_MODEL_REFERENCE,
    prompt,
    ...(image ? { images: [image] } : {}),
    options: LOCAL_OPTIONS,
    context: [],
  };
}

function stripDataUrlHeader(image: string): string {
  return image.startsWith('data:image') ? image.slice(image.indexOf(',') + 1) : image;
}

// A fetch that never reached the server: Chromium says "Failed to fetch", WebKit "Load failed"
// or the reason itself; every such failure is a TypeError, an abort is not.
function unreachable(err: unknown, signal: AbortSignal): boolean {
  if (signal.aborted) return false;
  return err instanceof TypeError || String(err).includes('Failed to fetch');
}

async function localRequest(gen: number, request: Omit<ChatRequest, 'stream'>): Promise<void> {
  localRunning += 1;
  const controller = abortable();
  try {
    await modelInUse(true);
    if (gen !== generation) return;
    const prompt = localPrompt(request.botCode, request.question);
    // The reply action has no local prompt: nothing is asked, and the answer says so.
    if (prompt === null) {
      endUnfinished(LOCAL_REPLY_UNSUPPORTED);
      return;
    }
    const image = stripDataUrlHeader(request.files.map((f) => f.fileUrl).join('\n'));
    let response: Response;
    try {
      response = await localServerFetch('/api/generate', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(localRequestBody(prompt, image)),
        signal: controller.signal,
      });
    } catch (err) {
      if (unreachable(err, controller.signal) && gen === generation) {
        console.error(`[AI] 本地模型服务无法连接: ${String(err)}`);
        command('create_window', { label: 'device_no_support' })
          .catch((e: unknown) => console.error(`[AI] 打开提示窗口失败: ${String(e)}`))
          .finally(() => host.close());
      }
      return;
    }
    if (gen !== generation) return;
    if (!response.ok) {
      endUnfinished(localFailure(response.status, await replyReason(response)));
      return;
    }
    let finished = false;
    let serverError = '';
    if (response.body) {
      // The answer ends with its last line, whether or not the server closes the stream then.
      await readLines(response.body, (line) => {
        if (gen !== generation) return false;
        finished = handleLocalLine(line, (error) => (serverError = error));
        return !finished;
      });
    }
    if (gen === generation && !finished) endUnfinished(serverError ? localFailure(0, serverError) : undefined);
  } catch (err) {
    if (controller.signal.aborted || gen !== generation) return;
    console.error(`[AI] 本地模型回答中断: ${String(err)}`);
    endUnfinished();
  } finally {
    localRunning -= 1;
    if (localRunning === 0) await modelInUse(false);
  }
}

export function localFailure(status: number, reason: string): string {
  const what = status > 0 ? `本地模型服务出错（HTTP ${status}）` : '本地模型服务出错';
  return reason ? `${what}：${reason}` : what;
}


// Whether the line ended the answer. A line with an `error` text hands it to `onError`.
export function handleLocalLine(line: string, onError?: (error: string) => void): boolean {
  const text = line.startsWith('data: ') ? line.slice('data: '.length) : line;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (err) {
    console.log('解析响应数据失败:', err, line);
    return false;
  }
  if (typeof parsed !== 'object' || parsed === null) return false;
  const { response, done, error } = parsed as { response?: unknown; done?: unknown; error?: unknown };
  if (typeof error === 'string' && error !== '') onError?.(error);
  if (typeof response === 'string' && response !== '') appendAnswer(response);
  if (done !== true) return false;
  finishAnswer();
  return true;
}

// ---- cloud -----------------------------------------------------------------------------------

async function cloudRequest(gen: number, request: Omit<ChatRequest, 'stream'>): Promise<void> {
  const controller = abortable();
  let body: ReadableStream<Uint8Array> | null = null;
  try {
    const result = await chatControllerchat({
      body: { stream: true, ...request },
      headers: { 'Content-Type': 'application/json' },
      parseAs: 'stream',
      signal: controller.signal,
    });
    body = (result?.data as ReadableStream<Uint8Array> | null | undefined) ?? null;
  } catch (err) {
    // A refused call has shown its message and ends the answer; an aborted one ends silently.
    if (controller.signal.aborted || gen !== generation) return;
    console.error(`[AI] 云端请求失败: ${String(err)}`);
    endUnfinished(REQUEST_FAILED);
    return;
  }
  if (gen !== generation) return;
  if (!body) {
    showError('请求失败');
    endUnfinished(REQUEST_FAILED);
    return;
  }
  const parser = createParser({
    onEvent: (event) => {
      if (gen === generation) handleCloudEvent(event);
    },
  });
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done || gen !== generation) break;
      parser.feed(decoder.decode(value, { stream: true }));
    }
  } catch (err) {
    if (controller.signal.aborted) return;
    console.error(`[AI] 云端回答中断: ${String(err)}`);
  } finally {
    reader.cancel().catch(() => undefined);
  }
  // Ended without its completion event: the answer is what arrived.
  if (gen !== generation || useChatState.getState().chat.done) return;
  useChatState.setState({ followUpLoading: false });
  endUnfinished();
}

interface CloudData {
  type?: unknown;
  content?: unknown;
  conversation_id?: unknown;
}

export function handleCloudEvent(event: Pick<EventSourceMessage, 'event' | 'data'>): void {
  let data: CloudData = {};
  if (event.data) {
    try {
      data = JSON.parse(event.data) as CloudData;
    } catch (err) {
      console.error('[AI] 解析事件失败:', err, event.data);
      return;
    }
  }
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  switch (event.event) {
    case 'conversation.message.delta':
      if (data.type === 'answer') {
        appendAnswer(text(data.content));
        scrollAlongAfter(50);
      }
      break;
    case 'conversation.message.completed':
      if (data.type === 'follow_up') {
        useChatState.setState((s) => ({ followUps: [...s.followUps, text(data.content)] }));
        scrollAlongAfter(0);
      }
      break;
    case 'conversation.followup.loading':
      useChatState.setState({ followUpLoading: true });
      scrollAlongAfter(50);
      break;
    case 'conversation.chat.completed':
      useChatState.setState((s) => ({
        conversation: { ...s.conversation, id: text(data.conversation_id) },
        followUpLoading: false,
      }));
      finishAnswer();
      scrollAlongAfter(100);
      break;
    case 'conversation.chat.failed':
      useChatState.setState((s) => ({
        conversation: { ...s.conversation, id: text(data.conversation_id) },
        followUpLoading: false,
      }));
      dropPending();
      finishAnswer(text(data.content));
      scrollAlongAfter(100);
      break;
    default:
      break;
  }
}

// ---- the user's actions ------------------------------------------------------------------------

export function changeLanguage(value: string): void {
  abort();
  useChatState.setState({ language: value });
  startAnswer();
  store.set('translate_target', value).catch((err: unknown) => console.error(`[AI] 保存目标语言失败: ${String(err)}`));
}

export const COPIED_MS = 2000;

export async function copyAnswer(text?: string): Promise<void> {
  const { answer } = useChatState.getState().chat;
  if (!answer) return;
  try {
    await navigator.clipboard.writeText(text ?? answer);
  } catch (err) {
    console.error(`[AI] 复制失败: ${String(err)}`);
    return;
  }
  useChatState.setState({ copied: true });
  if (copiedTimer !== undefined) clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => useChatState.setState({ copied: false }), COPIED_MS);
}

// The web address that continues the conversation on the maker's AI site.
export function shareAddress(conversationId: string, shareId: string, question?: string): string {
  const base = `${WEBSITE_URL}/chat/local_${conversationId}?shareId=${shareId}`;
  return question ? `${base}&q=${encodeURIComponent(question)}` : base;
}

export async function continueOnWeb(question?: string): Promise<void> {
  const { id } = useChatState.getState().conversation;
  let reply: { success?: unknown; data?: { shareId?: unknown } } | undefined;
  try {
    ({ data: reply } = await externalControllerscreenshotShareCreate({ body: { conversationId: id } }));
  } catch (err) {
    console.error(`[AI] 创建分享失败: ${String(err)}`);
    return;
  }
  if (reply?.success !== true || !reply.data) return;
  try {
    await openUrl(shareAddress(id, String(reply.data.shareId ?? ''), question));
  } catch (err) {
    console.error(`[AI] 打开网页失败: ${String(err)}`);
    return;
  }
  host.close();
}

// Abort and forget everything: the dialog was closed or gets another payload.
export async function clear(): Promise<void> {
  abort();
  dropPending();
  generation += 1;
  const gen = generation;
  payload = null;
  imageReference = null;
  useChatState.setState({
    chat: defaultChatData,
    conversation: defaultConversation,
    followUps: [],
    followUpLoading: false,
  });
  try {
    const language = await readLanguage();
    if (gen === generation) useChatState.setState({ language });
  } catch (err) {
    console.error(`[AI] 读取目标语言失败: ${String(err)}`);
  }
}
