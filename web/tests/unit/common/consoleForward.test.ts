import { describe, expect, it } from 'vitest';

import { callerLocation } from '../../../src/common/consoleForward';

describe('caller location of a console error', () => {
  it.each([
    ['WebKit', 'forwardedError@kelvo://localhost/assets/index-a.js:1:200\nopen@kelvo://localhost/assets/index-a.js:3:44\nx@y:1:1',
      'kelvo://localhost/assets/index-a.js:3:44'],
    ['Chromium', 'Error\n    at console.forwardedError (http://127.0.0.1:5/assets/i.js:1:2)\n    at f (http://127.0.0.1:5/assets/i.js:9:8)',
      'http://127.0.0.1:5/assets/i.js:9:8'],
    ['Chromium, anonymous caller', 'Error\n    at forwardedError (http://h/a.js:1:2)\n    at http://h/b.js:4:5', 'http://h/b.js:4:5'],
  ])('from a %s stack', (_engine, stack, location) => {
    expect(callerLocation(stack)).toBe(location);
  });

  it('gives none without a caller frame', () => {
    expect(callerLocation(undefined)).toBeUndefined();
    expect(callerLocation('Error\n    at only (http://h/a.js:1:2)')).toBeUndefined();
  });
});
