import CryptoJS from 'crypto-js/core';
import Base64 from 'crypto-js/enc-base64';
import Utf8 from 'crypto-js/enc-utf8';
import Pkcs7 from 'crypto-js/pad-pkcs7';
import TripleDES from 'crypto-js/tripledes';

import { getVersion } from '../bridge/app';
import { invoke } from '../bridge/core';
import { arch, locale, platform, version } from '../bridge/os';
import { COLLECTOR_BASE_URL, REPORT_CIPHER_KEY } from '../common/settings';
import { store } from '../store/pageStore';

// Usage reports: one small record per user action, every member but `content` enciphered,
// posted as a form to the collector. Fire and forget: nobody waits, nothing is retried, kept
// or shown.

export const UsageEventName = {
  PREVIEW: 'preview',
  SCREENSHOT: 'screenshot',
  SCREEN_RECORDING: 'screen_recording',
  GET_COLOR: 'get_color',
  AI: 'ai',
  AI_LOCAL: 'ai_local',
  OPEN_IMAGE_PATH: 'open_image_path',
  CHANGE_IMAGE_PATH: 'change_image_path',
  PROBLEM_FEEDBACK: 'problem_feedback',
  WITH_WRAP: 'with_wrap',
  PIN_IMAGE: 'pin_image',
  SCROLL_SCREEN: 'scroll_screen',
  INSTALL: 'install',
  UPDATE: 'update',
  UPDATE_SKIP: 'update_skip',
  UNINSTALL_FEEDBACK: 'uninstall_feedback',
} as const;

export type UsageEventNameValue = (typeof UsageEventName)[keyof typeof UsageEventName];

export interface UsageContent {
  from?: string;
  // Several report points put a JSON text here.
  page_args?: string | null;
}

export interface UsageReport {
  event_name: string;
  content?: UsageContent;
}

// The record before encoding. The member order is the wire order: keep it.
export interface UsageRecord {
  title: string;
  platform_code: string;
  channel: string;
  insert_time: string;
  userid: string;
  deviceid: string;
  host: string;
  user_agent: string;
  browser_language: string;
  env: string;
  event_name: string;
  content: { model: string; appVersion: string; channel: string } & UsageContent;
}

// What differs between the programs whose pages send reports.
export interface ReporterProfile {
  title: string;
  channel: string;
  deviceId: () => Promise<string>;
  // Stands in for a part of user_agent that the OS plug-in does not give; the main program
  // uses the parts as they come.
  unknownPart?: string;
  // Write the console warning "埋点失败" when the request cannot even be started.
  warnWhenNotStarted: boolean;
  collectorBaseUrl: string;
  cipherKey: string;
  now?: () => number;
  fetch?: typeof fetch;
}

export const COLLECTOR_PATH = 'util-servlet/clientservice';

// TripleDES-CBC with key = IV = the 8 key bytes (so all three DES keys are the same), PKCS#7,
// standard Base64. The empty text gives one block: 12 Base64 characters.
export function encryptField(text: string, key: string = REPORT_CIPHER_KEY): string {
  const k = Utf8.parse(key);
  const sealed = TripleDES.encrypt(Utf8.parse(text), k, { iv: k, mode: CryptoJS.mode.CBC, padding: Pkcs7 });
  return Base64.stringify(sealed.ciphertext);
}

// RFC 3986: letters, digits and - . _ ~ stay, every other UTF-8 byte becomes %XX.
export function percentEncode(text: string): string {
  return encodeURIComponent(text).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

export function collectorUrl(base: string): string {
  return `${base.endsWith('/') ? base : `${base}/`}${COLLECTOR_PATH}`;
}

function part(value: unknown, unknownPart: string | undefined): string {
  if (typeof value === 'string' && value.length > 0) return value;
  return unknownPart ?? (value == null ? '' : String(value));
}

export async function usage_record(report: UsageReport, profile: ReporterProfile): Promise<UsageRecord> {
  const deviceid = await profile.deviceId();
  const [os, osVersion, cpu, lang] = await Promise.all([platform(), version(), arch(), locale()]);
  const base = {
    title: profile.title,
    platform_code: 'ai_kelvo',
    channel: profile.channel,
    // Taken after the store and locale reads.
    insert_time: String((profile.now ?? Date.now)()),
    userid: '',
    deviceid,
    host: '',
    user_agent: [os, osVersion, cpu].map((p) => part(p, profile.unknownPart)).join('/'),
    browser_language: typeof lang === 'string' ? lang : '',
    env: 'prod',
    event_name: report.event_name,
  };
  const appVersion = await getVersion();
  return {
    ...base,
    content: { model: 'ai', appVersion, channel: profile.channel, ...(report.content ?? {}) },
  };
}

// The form body: topic, then message (the JSON of the record with its members enciphered, and
// content as URI-component-encoded JSON, so percent-encoded twice in the body).
export function encodeReport(record: UsageRecord, key: string): string {
  const members: Record<string, string> = {};
  for (const [name, value] of Object.entries(record)) {
    members[name] = name === 'content' ? encodeURIComponent(JSON.stringify(value)) : encryptField(String(value), key);
  }
  return `topic=${percentEncode(record.content.model)}&message=${percentEncode(JSON.stringify(members))}`;
}

// Builds, encodes and starts one report. `sent` settles when the collector has answered or the
// request has failed (never rejects); none when no request was started.
async function startUsageReport(
  report: UsageReport,
  profile: ReporterProfile,
  signal?: AbortSignal,
): Promise<{ sent: Promise<void> } | undefined> {
  if (!profile.collectorBaseUrl) return undefined;
  const record = await usage_record(report, profile);
  const body = encodeReport(record, profile.cipherKey);
  let request: Request;
  try {
    request = new Request(collectorUrl(profile.collectorBaseUrl), {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body,
      credentials: 'omit',
      signal,
    });
  } catch (err) {
    if (profile.warnWhenNotStarted) console.warn('埋点失败', err);
    return undefined;
  }
  return { sent: (profile.fetch ?? fetch)(request).then(() => undefined, () => undefined) };
}

// Builds, encodes and starts one report; resolves once the request has been started. Never
// rejects for the collector's sake: a failed or refused request is not noticed.
export async function sendUsageReport(report: UsageReport, profile: ReporterProfile): Promise<void> {
  await startUsageReport(report, profile);
}

// How long a report that its sender waits for may take, from its start to the collector's
// answer; a slower one is abandoned.
export const USAGE_REPORT_TIMEOUT_MS = 3000;

// One report for a sender that is about to end its program: resolves once the collector has
// answered, the report has failed or `timeoutMs` has passed (the request is then abandoned).
// Never rejects.
export function deliverUsageReport(
  report: UsageReport,
  profile: ReporterProfile,
  timeoutMs: number = USAGE_REPORT_TIMEOUT_MS,
): Promise<void> {
  const abandon = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => {
    timer = setTimeout(() => {
      abandon.abort();
      resolve();
    }, timeoutMs);
  });
  const sent = startUsageReport(report, profile, abandon.signal)
    .then((started) => started?.sent)
    .catch(() => undefined);
  return Promise.race([sent, late]).then(() => clearTimeout(timer));
}

export function createUsageReporter(profile: ReporterProfile): (report: UsageReport) => void {
  return (report) => {
    // A report that cannot be built (store, OS facts, version) is dropped.
    sendUsageReport(report, profile).catch(() => undefined);
  };
}

export const MAIN_PROGRAM_PROFILE: ReporterProfile = {
  title: 'NorvaneAI_Kelvo截图_Orlex版',
  channel: 'orlex',
  deviceId: async () => {
    const id = await store.get('deviceId');
    return typeof id === 'string' ? id : '';
  },
  warnWhenNotStarted: true,
  collectorBaseUrl: COLLECTOR_BASE_URL,
  cipherKey: REPORT_CIPHER_KEY,
};

// Takes {event_name, content?}; gives the caller nothing and never delays it.
export const usage_reporter = createUsageReporter(MAIN_PROGRAM_PROFILE);

// The pages of the installer front end and of the uninstall feedback tool: no channel, the
// device identifier from their own native side, "unknown" for a part of user_agent that the OS
// plug-in does not give, and silence when a report cannot be sent.
export const COMPANION_PROGRAM_PROFILE: ReporterProfile = {
  title: 'NorvaneAI_Kelvo截图',
  channel: '',
  deviceId: () => invoke<string>('get_device_id'),
  unknownPart: 'unknown',
  warnWhenNotStarted: false,
  collectorBaseUrl: COLLECTOR_BASE_URL,
  cipherKey: REPORT_CIPHER_KEY,
};
