// Editing mode starts with the tool key or button, and from that moment the pointer and the
// keys belong to the editor. Its engine loads on first use, so the editor may not exist yet
// when the first press or keys come: they are held here and handed to it, in their order, as
// soon as it does (a drag started at once draws its shape, letters typed into a new text box
// land in it and choose no tool).

interface HeldPointer {
  kind: 'mousedown' | 'mousemove' | 'mouseup';
  clientX: number;
  clientY: number;
  button: number;
  buttons: number;
}

interface HeldKey {
  kind: 'key';
  init: KeyboardEventInit;
}

let waiting = false;
// Pointer input after a press held for the editor, until its release.
let following = false;
let held: Array<HeldPointer | HeldKey> = [];

// Editing mode starts: its editor is made for it and is not there yet.
export function awaitEditor(): void {
  waiting = true;
  following = false;
  held = [];
}

// Editing mode ended before the editor came: what was held goes with it.
export function dropHeldInput(): void {
  waiting = false;
  following = false;
  held = [];
}

export function editorAwaited(): boolean {
  return waiting;
}

function pointer(kind: HeldPointer['kind'], e: MouseEvent): HeldPointer {
  return { kind, clientX: e.clientX, clientY: e.clientY, button: e.button, buttons: e.buttons };
}

// A press on the editor's place while it is awaited.
export function holdPress(e: MouseEvent): void {
  if (!waiting || e.button !== 0) return;
  following = true;
  held.push(pointer('mousedown', e));
}

// Every pointer movement and release of the window; kept while a held press is down.
export function followPointer(e: MouseEvent, released: boolean): void {
  if (!waiting || !following) return;
  if (released) {
    if (e.button !== 0) return;
    following = false;
  }
  held.push(pointer(released ? 'mouseup' : 'mousemove', e));
}

// A key press while the editor is awaited is held instead of acting; false when nothing is
// awaited and the key goes its usual way.
export function holdKey(e: KeyboardEvent): boolean {
  if (!waiting) return false;
  e.preventDefault();
  e.stopPropagation();
  held.push({
    kind: 'key',
    init: {
      key: e.key,
      code: e.code,
      ctrlKey: e.ctrlKey,
      shiftKey: e.shiftKey,
      altKey: e.altKey,
      metaKey: e.metaKey,
      bubbles: true,
      cancelable: true,
    },
  });
  return true;
}

function typingInto(el: Element | null): boolean {
  const e = el as HTMLElement | null;
  return !!e && (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.isContentEditable);
}

function replayKey(init: KeyboardEventInit): void {
  const key = init.key ?? '';
  const plain = !init.ctrlKey && !init.metaKey && !init.altKey;
  const focused = document.activeElement;
  // Text typed into a box: a made-up key event would not insert it.
  if (plain && typingInto(focused) && (key.length === 1 || key === 'Backspace')) {
    // The one way to type into a field as the user does, with its input events.
    document.execCommand(key === 'Backspace' ? 'delete' : 'insertText', false, key === 'Backspace' ? undefined : key);
    return;
  }
  (focused ?? document.body).dispatchEvent(new KeyboardEvent('keydown', init));
  (focused ?? document.body).dispatchEvent(new KeyboardEvent('keyup', init));
}

// The editor is there: its surface (the element that takes its presses) gets what was held.
// The held press goes to the surface, the movements and the release after it to the document,
// where the surface follows a drag.
export function serveHeldInput(surface: HTMLElement): void {
  if (!waiting) return;
  const queue = held;
  waiting = false;
  following = false;
  held = [];
  for (const item of queue) {
    if (item.kind === 'key') {
      replayKey(item.init);
      continue;
    }
    const event = new MouseEvent(item.kind, {
      bubbles: true,
      cancelable: true,
      view: window,
      clientX: item.clientX,
      clientY: item.clientY,
      button: item.button,
      buttons: item.buttons,
    });
    (item.kind === 'mousedown' ? surface : document).dispatchEvent(event);
  }
}
