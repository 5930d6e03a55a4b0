import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const root = fileURLToPath(new URL('.', import.meta.url));

// One entry per page. The keys name the entry chunks in dist/assets; the HTML files keep their
// own names, which the native window builders load by path.
const pages = {
  index: 'index.html',
  screenshot: 'screenshot.html',
  scrollScreen: 'scrollScreenshot.html',
  screenRecording: 'screenRecording.html',
  preview: 'preview.html',
  videoCrop: 'videoCrop.html',
  dialog: 'dialog.html',
};

// The small programs' pages, each built alone with `--mode <name>` into the program's own
// folder, where the program serves it as /index.html.
const companions: Record<string, { entry: string; outDir: string }> = {
  exitSurvey: { entry: 'exitSurvey.html', outDir: '../exit_survey/web/dist' },
};

function servedAsIndex(entry: string): Plugin {
  return {
    name: 'kelvo-served-as-index',
    enforce: 'post',
    generateBundle(_options, bundle) {
      if (bundle[entry]) bundle[entry].fileName = 'index.html';
    },
  };
}

export default defineConfig(({ mode }) => {
  const companion = companions[mode];
  const input = companion
    ? { index: resolve(root, companion.entry) }
    : Object.fromEntries(Object.entries(pages).map(([name, file]) => [name, resolve(root, file)]));
  return {
    root,
    // Absolute asset paths: route windows ("/about", "/pin") are served index.html under their
    // own path, so relative asset references would resolve against the route.
    base: '/',
    plugins: [react(), tailwindcss(), ...(companion ? [servedAsIndex(companion.entry)] : [])],
    build: {
      outDir: companion?.outDir ?? 'dist',
      emptyOutDir: true,
      // WebKitGTK 2.50 and current Chromium; no legacy transforms needed.
      target: 'es2022',
      // The asset table is compressed per file; antd alone is above the default warning size.
      chunkSizeWarningLimit: 2048,
      rollupOptions: { input },
    },
    test: {
      include: ['tests/unit/**/*.test.ts'],
      environment: 'node',
    },
  };
});
