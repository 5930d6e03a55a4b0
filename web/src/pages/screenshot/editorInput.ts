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
  kind: 'keydown' | 'keyup';
  init: KeyboardEventInit;
  trusted: boolean;
}

let waiting = false;
// Pointer input after a press held for the editor, until its release.
let following = false;
let held: Array<HeldPointer | HeldKey> = [];
// Key events handed on that the person typed: a made-up event is never trusted, and the copy
// keys count only what the person pressed.
const typedByPerson = new WeakSet<Event>();

export function typedByUser(e: KeyboardEvent): boolean {
  return e.isTrusted || typedByPerson.has(e);
}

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

// A key press or release while the editor is awaited is held instead of acting (the releases
// too, so that what a key's release undoes comes after the press it follows); false when
// nothing is awaited and the key goes its usual way.
export function holdKey(e: KeyboardEvent): boolean {
  if (!waiting) return false;
  e.preventDefault();
  e.stopPropagation();
  held.push({
    kind: e.type === 'keyup' ? 'keyup' : 'keydown',
    trusted: e.isTrusted,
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

function isKey(item: HeldPointer | HeldKey): item is HeldKey {
  return item.kind === 'keydown' || item.kind === 'keyup';
}

function typingInto(el: Element | null): boolean {
  const e = el as HTMLElement | null;
  return !!e && (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' || e.isContentEditable);
}

function replayKey(item: HeldKey): void {
  const { init } = item;
  const key = init.key ?? '';
  const plain = !init.ctrlKey && !init.metaKey && !init.altKey;
  const focused = document.activeElement;
  // Text typed into a box: a made-up key event would not insert it.
  if (plain && typingInto(focused) && (key.length === 1 || key === 'Backspace')) {
    // The one way to type into a field as the user does, with its input events.
    if (item.kind === 'keydown')
      document.execCommand(key === 'Backspace' ? 'delete' : 'insertText', false, key === 'Backspace' ? undefined : key);
    return;
  }
  const event = new KeyboardEvent(item.kind, init);
  if (item.trusted) typedByPerson.add(event);
  (focused ?? document.body).dispatchEvent(event);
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
    if (isKey(item)) {
      replayKey(item);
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
