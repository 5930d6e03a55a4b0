import { feedbackApiV1Submit, type FeedbackRequest } from '../../../api/sdk';
import { uploadFile } from '../../../api/stsUploader';
import { getFrameworkVersion, getName, getVersion } from '../../../bridge/app';
import { command } from '../../../bridge/commands';
import { listen } from '../../../bridge/events';
import { readFile } from '../../../bridge/fs';
import { info as logInfo } from '../../../bridge/log';
import { arch, exeExtension, family, platform, type as osType, version as osVersion } from '../../../bridge/os';
import { BaseDirectory } from '../../../bridge/path';
import { getCurrentWindow } from '../../../bridge/window';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';

// 1 "异常反馈" (a problem), 2 "功能建议" (a suggestion): the numbers the endpoint takes.
export type QuestionType = 1 | 2;

export const CONTENT_MAX_LENGTH = 500;
export const MOBILE_MAX_LENGTH = 11;

// A "1", then 3 to 9, then nine digits.
const MOBILE_PATTERN = /^1[3-9]\d{9}$/;

// The program's log file (product name + ".log") and the memory-use log, both in the
// application's log folder.
export const PROGRAM_LOG_FILE = 'KelvoAI截图.log';
export const MEMORY_LOG_FILE = 'memory_monitor.log';

// Sent by the native side once the diagnostics block of set_feedback_device_info is in the
// program's log. The page waits for it so that the log it uploads holds its own block.
export const DEVICE_INFO_WRITTEN_EVENT = 'feedback_device_info_written';
// A block that takes longer (a hung display connection) is not waited for any more: the report
// goes out without it rather than never.
export const DEVICE_INFO_WAIT_MS = 10_000;

export interface FeedbackDraft {
  questionType: QuestionType;
  // Both stored trimmed.
  content: string;
  mobile: string;
  // Addresses of the finished attachment uploads, in list order.
  urls: string[];
}

// The reason a draft cannot be sent, as the page shows it; undefined when it can.
export function validateDraft(draft: Pick<FeedbackDraft, 'content' | 'mobile'>): { field: 'content' | 'mobile'; message: string } | undefined {
  if (!draft.content.trim()) return { field: 'content', message: '请输入反馈内容' };
  const mobile = draft.mobile.trim();
  if (mobile && !MOBILE_PATTERN.test(mobile)) return { field: 'mobile', message: '请输入正确的手机号' };
  return undefined;
}

export interface EnvironmentMonitor {
  name: string | null;
  scaleFactor: number;
  position: { x: number; y: number };
  size: { width: number; height: number };
}

export interface Environment {
  appName: string;
  appVersion: string;
  frameworkVersion: string;
  os: {
    eol: string;
    type: string;
    platform: string;
    family: string;
    version: string;
    arch: string;
    exeExtension: string;
  };
  // Physical pixels.
  availableMonitors: EnvironmentMonitor[];
}

// What the report says about the program and the machine; null when any part of it cannot be
// had.
export async function gatherEnvironment(): Promise<Environment | null> {
  try {
    const [appName, appVersion, frameworkVersion, type, plat, fam, ver, cpu, exe, monitors] = await Promise.all([
      getName(),
      getVersion(),
      getFrameworkVersion(),
      osType(),
      platform(),
      family(),
      osVersion(),
      arch(),
      exeExtension(),
      getCurrentWindow().availableMonitors(),
    ]);
    return {
      appName,
      appVersion,
      frameworkVersion,
      os: {
        eol: fam === 'windows' ? '\r\n' : '\n',
        type,
        platform: plat,
        family: fam,
        version: ver,
        arch: cpu,
        exeExtension: exe,
      },
      availableMonitors: monitors.map((m) => ({
        name: m.name,
        scaleFactor: m.scaleFactor,
        position: { x: m.position.x, y: m.position.y },
        size: { width: m.size.width, height: m.size.height },
      })),
    };
  } catch (err) {
    console.error(`[问题反馈]获取设备信息失败: ${String(err)}`);
    return null;
  }
}

const UTF8_BOM = new Uint8Array([0xef, 0xbb, 0xbf]);

// Uploads one file of the log folder as "<epoch ms>.txt" (text/plain) with the UTF-8
// byte-order mark in front, so that editors on the receiving side pick the right encoding.
// The stored address, or "" when there were no upload credentials or anything failed.
export async function uploadLogFile(fileName: string, failureText: string, now: () => number = Date.now): Promise<string> {
  try {
    const bytes = await readFile(fileName, { baseDir: BaseDirectory.AppLog });
    const file = new File([UTF8_BOM, bytes as Uint8Array<ArrayBuffer>], `${now()}.txt`, { type: 'text/plain' });
    const uploaded = await uploadFile(file);
    return uploaded.url ?? '';
  } catch (err) {
    // Only the first argument reaches the program's log; the reason stays in the page's
    // console. Neither ever holds the upload credentials.
    console.error(failureText, err);
    return '';
  }
}

// Asks the native side for the diagnostics block and resolves once it is written (or the wait
// gave up). A refused command rejects; a refused event registration only loses the wait.
export async function writeDeviceInfo(waitMs = DEVICE_INFO_WAIT_MS): Promise<void> {
  let written!: () => void;
  const done = new Promise<void>((resolve) => (written = resolve));
  let unlisten: (() => void) | undefined;
  try {
    unlisten = await listen(DEVICE_INFO_WRITTEN_EVENT, () => written());
  } catch (err) {
    console.error(`[问题反馈]无法等待设备信息: ${String(err)}`);
  }
  try {
    await command('set_feedback_device_info');
    if (!unlisten) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const gaveUp = await Promise.race([
      done.then(() => false),
      new Promise<boolean>((resolve) => (timer = setTimeout(() => resolve(true), waitMs))),
    ]);
    clearTimeout(timer);
    if (gaveUp) console.error('[问题反馈]等待设备信息超时');
  } finally {
    unlisten?.();
  }
}

export function sendUsageReport(questionType: QuestionType): void {
  // The text and the phone number are the user's own words and number: they go to the
  // feedback endpoint only, never into the usage statistics.
  usage_reporter({
    event_name: UsageEventName.PROBLEM_FEEDBACK,
    content: { from: 'feedback', page_args: JSON.stringify({ questionType }) },
  });
}

export interface SubmitSteps {
  // The success toast, then the community window; the page closes itself between them.
  onSent(): Promise<void>;
}

// Everything after validation. Order matters: the diagnostics block is written before the
// program log is read, so that the uploaded log carries this submission's block.
export async function submitFeedback(draft: FeedbackDraft, steps: SubmitSteps): Promise<void> {
  sendUsageReport(draft.questionType);
  const environment = await gatherEnvironment();
  await writeDeviceInfo();
  const logUrl = await uploadLogFile(PROGRAM_LOG_FILE, '[问题反馈]上传日志文件失败');
  const memoryLogUrl = await uploadLogFile(MEMORY_LOG_FILE, '[问题反馈]上传内存日志文件失败');
  await logInfo('发送问题反馈');
  const report: FeedbackRequest = {
    type: draft.questionType,
    content: draft.content.trim(),
    logUrl,
    memoryLogUrl,
    mobile: draft.mobile.trim(),
    urls: draft.urls,
    env: environment ? JSON.stringify(environment, null, 4) : '',
  };
  await feedbackApiV1Submit({ body: report });
  await steps.onSent();
}
