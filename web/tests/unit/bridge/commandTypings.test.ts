import path from 'node:path';
import ts from 'typescript';
import { beforeAll, describe, expect, it } from 'vitest';

// Pages call their program's commands through `command`, typed from its command table, and listen
// to its native events through `listen`, typed from its event table: a call the native side would
// refuse, or a handler that reads a payload as another kind than the one sent, must not compile. Each case is compiled as a page module would be,
// with the pages' compiler settings, and must give exactly the error it names.

const WEB = path.resolve(__dirname, '../../..');
const COMMANDS = path.join(WEB, 'src/bridge/commands');
const INSTALLER = path.join(WEB, 'src/pages/setupWizard/commands');
const FEEDBACK = path.join(WEB, 'src/pages/exitSurvey/commands');
const EVENTS = path.join(WEB, 'src/bridge/events');
const INSTALLER_EVENTS = path.join(WEB, 'src/pages/setupWizard/events');

interface Case {
  what: string;
  code: string;
  // The error code and a part of its message; null: the call compiles.
  error: [number, string] | null;
  // The program's typings the case calls through; the main program's commands when left out.
  module?: string;
  // What the case imports from it; `command` when left out.
  imports?: string;
}

// The cases of events use the typed listen (or emitTo) of their program's events.
const listening = (c: Case): Case => ({
  ...c,
  module: c.module ?? EVENTS,
  imports: c.imports ?? 'listen',
});

const crop = `monitorId: 'all', y: 0, width: 1, height: 1, maskData: ''`;

const CASES: Case[] = [
  { what: 'a call as the table has it', code: `void command('close_panel', { label: 'pin' });`, error: null },
  {
    what: 'no arguments where the command reads only optional ones',
    code: `void command('open_screenshot_event');`,
    error: null,
  },
  {
    what: 'a misspelt command',
    code: `void command('close_panl', { label: 'pin' });`,
    error: [2345, `Argument of type '"close_panl"' is not assignable to parameter of type`],
  },
  {
    what: 'a misspelt key',
    code: `void command('close_panel', { lable: 'pin' });`,
    error: [2561, `'lable' does not exist in type '{ label: string; }'`],
  },
  {
    what: 'a value of the wrong kind',
    code: `void command('crop_image_event', { x: '10', ${crop} });`,
    error: [2322, `Type 'string' is not assignable to type 'number'`],
  },
  {
    what: 'a required argument left out',
    code: `void command('close_panel');`,
    error: [2554, 'Expected 2 arguments, but got 1'],
  },
  {
    what: 'a key of a command that reads none',
    code: `void command('exit_app', { force: true });`,
    error: [2322, `Type 'true' is not assignable to type 'never'`],
  },
  {
    what: 'the reply read as another kind',
    code: `export async function f(): Promise<number> { return command('crop_image_event', { x: 1, ${crop} }); }`,
    error: [2322, `Type 'string' is not assignable to type 'number'`],
  },
  {
    what: "the installer's call as its table has it",
    code: `void command('start_install', { installPath: '/opt/', isDelete: false });`,
    error: null,
    module: INSTALLER,
  },
  {
    what: "a main program's command called through the installer's typings",
    code: `void command('close_panel', { label: 'pin' });`,
    error: [2345, `Argument of type '"close_panel"' is not assignable to parameter of type`],
    module: INSTALLER,
  },
  {
    what: "the installer's argument of the wrong kind",
    code: `void command('set_install_path', { path: '/opt/', createShortcut: 'true' });`,
    error: [2322, `Type 'string' is not assignable to type 'boolean'`],
    module: INSTALLER,
  },
  {
    what: "the installer's progress read as a number",
    code: `export async function f(): Promise<number> { return command('get_install_progress'); }`,
    error: [2322, `Type '[number, string]' is not assignable to type 'number'`],
    module: INSTALLER,
  },
  {
    what: "the feedback tool's answer without its data choice",
    code: `void command('do_uninstall', { reason: [], text: '', contactType: '', contact: '' });`,
    error: [2345, `Property 'deleteData' is missing`],
    module: FEEDBACK,
  },
  {
    what: "the feedback tool's reasons as one text",
    code: `void command('do_uninstall', { reason: 'a', text: '', contactType: '', contact: '', deleteData: false });`,
    error: [2322, `Type 'string' is not assignable to type 'string[]'`],
    module: FEEDBACK,
  },
  listening({
    what: 'a listener as the event table has it',
    code: `void listen('screenshot_data', (e) => console.log(e.payload.fileName.length, e.payload.width + 1));`,
    error: null,
  }),
  listening({
    what: 'a payload field read as another kind',
    code: `void listen('screenshot_data', (e) => { const width: string = e.payload.width; console.log(width); });`,
    error: [2322, `Type 'number' is not assignable to type 'string'`],
  }),
  listening({
    what: 'a handler that declares a payload field of the wrong kind',
    code: `void listen('video_crop_data', (e: { payload: { success: string } }) => console.log(e.payload.success));`,
    error: [2345, `Type 'boolean' is not assignable to type 'string'`],
  }),
  listening({
    what: 'a payload field the event does not carry',
    code: `void listen('toast_panel', (e) => console.log(e.payload.title));`,
    error: [2339, `Property 'title' does not exist on type '{ toastType: string; message: string; }'`],
  }),
  listening({
    what: 'a misspelt event',
    code: `void listen('screenshot_dat', () => undefined);`,
    error: [2345, `Argument of type '"screenshot_dat"' is not assignable to parameter of type`],
  }),
  listening({
    what: 'an event sent with a payload of the wrong kind',
    code: `void emitTo('main', 'migrating', 'yes');`,
    imports: 'emitTo',
    error: [2345, `Argument of type 'string' is not assignable to parameter of type 'boolean'`],
  }),
  listening({
    what: "the installer's progress read as a number",
    code: `void listen('install-progress', (e) => { const p: number = e.payload; console.log(p); });`,
    error: [2322, `Type '[number, string]' is not assignable to type 'number'`],
    module: INSTALLER_EVENTS,
  }),
  listening({
    what: "a main program's event through the installer's typings",
    code: `void listen('screenshot_data', () => undefined);`,
    error: [2345, `Argument of type '"screenshot_data"' is not assignable to parameter of type`],
    module: INSTALLER_EVENTS,
  }),
];


function compile(cases: Case[]): ts.Diagnostic[][] {
  const config = ts.readConfigFile(path.join(WEB, 'tsconfig.json'), ts.sys.readFile);
  const { options } = ts.parseJsonConfigFileContent(config.config, ts.sys, WEB);
  const files = new Map(
    cases.map((c, i) => [
      path.join(WEB, `src/__command_case_${i}.ts`),
      `import { ${c.imports ?? 'command'} } from '${c.module ?? COMMANDS}';\n${c.code}\n`,
    ]),
  );
  const host = ts.createCompilerHost(options);
  const { getSourceFile, fileExists, readFile } = host;
  host.fileExists = (name) => files.has(name) || fileExists.call(host, name);
  host.readFile = (name) => files.get(name) ?? readFile.call(host, name);
  host.getSourceFile = (name, language, ...rest) => {
    const text = files.get(name);
    return text !== undefined ? ts.createSourceFile(name, text, language) : getSourceFile.call(host, name, language, ...rest);
  };
  const program = ts.createProgram([...files.keys()], options, host);
  return [...files.keys()].map((name) => [...program.getSemanticDiagnostics(program.getSourceFile(name)), ...program.getSyntacticDiagnostics(program.getSourceFile(name))]);
}

describe('typed command calls and event listeners', () => {
  let results: ts.Diagnostic[][] = [];
  // A whole program is checked, the pages' library declarations included: slow on a busy machine.
  beforeAll(() => {
    results = compile(CASES);
  }, 120_000);

  it.each(CASES.map((c, i) => [c.what, c, i] as const))('%s', (_what, c, i) => {
    const found = results[i].map((d) => [d.code, ts.flattenDiagnosticMessageText(d.messageText, '\n')] as const);
    if (c.error === null) {
      expect(found).toEqual([]);
      return;
    }
    const [code, text] = c.error;
    expect(found).toHaveLength(1);
    expect(found[0][0]).toBe(code);
    expect(found[0][1]).toContain(text);
  });
});
