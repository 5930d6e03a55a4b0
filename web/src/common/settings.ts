import { internals } from '../bridge/internals';

// Service addresses and keys of the program's built-in configuration, which the native side
// hands every page of ours (framework metadata). Read once when the module loads; a page outside
// the program gets the empty text (and the built-in cipher key).

function pageSetting(name: string): string {
  const value = internals()?.metadata?.settings?.[name];
  return typeof value === 'string' ? value : '';
}

function pageList(name: string): string[] {
  const value = internals()?.metadata?.settings?.[name];
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

// The maker's API host + "/ai-marlo-screenshot": base of every api_client request.
export const API_BASE_URL = pageSetting('apiBaseUrl');
// The static-content host + "/zu-vurerodudu/static".
export const STATIC_BASE_URL = pageSetting('staticBaseUrl');
export const WEBSITE_URL = pageSetting('websiteUrl');
export const PRODUCT_SITE_URL = pageSetting('productSiteUrl');
export const OTHER_PRODUCT_SITE_URL = pageSetting('otherProductSiteUrl');
// Base address of the usage collector; the empty text turns usage reports off.
export const COLLECTOR_BASE_URL = pageSetting('collectorBaseUrl');

// The usage reports' field cipher key: 8 ASCII characters, shared with the pages of the
// installer and the uninstall tool.
export const DEFAULT_REPORT_CIPHER_KEY = 'mvxa5273';
export const REPORT_CIPHER_KEY = pageSetting('reportCipherKey') || DEFAULT_REPORT_CIPHER_KEY;

// Object URLs of uploads: "{bucket}" and "{region}" are filled in from the upload credentials.
export const OBJECT_STORAGE_ENDPOINT = pageSetting('objectStorageEndpoint');
// Host name of the bucket whose objects the static-content host serves.
export const OBJECT_STORAGE_PUBLIC_HOST = pageSetting('objectStoragePublicHost');

// The local model server's base address ("http://127.0.0.1:<port>"); the port is a setting.
export const LOCAL_MODEL_SERVER = pageSetting('localModelServer') || 'http://127.0.0.1:11434';
// The local model runtime's folder below the application's local data folder, and the files
// that make it, as the native side downloads, starts and stops it.
export const LOCAL_RUNTIME_DIR = pageSetting('localRuntimeDir') || 'Sidecars/ollama/';
// Read at each use: the list is an array, which a page outside the program does not have.
export function localRuntimeFiles(): string[] {
  return pageList('localRuntimeFiles');
}
