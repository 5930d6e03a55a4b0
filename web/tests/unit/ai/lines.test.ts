import { describe, expect, it } from 'vitest';

import { LineBuffer } from '../../../src/ai/lines';

const bytes = (s: string) => new TextEncoder().encode(s);

describe('newline-delimited lines across chunks', () => {
  it.each([
    ['whole lines', ['{"a":1}\n{"b":2}\n'], ['{"a":1}', '{"b":2}']],
    ['a line cut in two', ['{"response":"he', 'llo"}\n'], ['{"response":"hello"}']],
    ['blank lines and CRLF', ['\n{"a":1}\r\n\n  \n'], ['{"a":1}']],
    ['a last line without its line feed is held back', ['{"a":1}\n{"done":tr', 'ue}'], ['{"a":1}']],
  ])('%s', (_name, chunks, lines) => {
    const buffer = new LineBuffer();
    expect(chunks.flatMap((c) => buffer.push(bytes(c)))).toEqual(lines);
  });

  it('a character cut between chunks is decoded whole', () => {
    const whole = bytes('{"response":"世界"}\n');
    const cut = whole.indexOf(0xe4) + 1; // inside the first character's three bytes
    const buffer = new LineBuffer();
    expect([...buffer.push(whole.subarray(0, cut)), ...buffer.push(whole.subarray(cut))]).toEqual(['{"response":"世界"}']);
  });
});
