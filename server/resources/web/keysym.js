// Keysyms for browser keyboard events: named keys by KeyboardEvent.key (and .code where left and right
// differ), characters by their code point (Latin-1 as it is, the rest as Unicode keysyms).

const NAMED = {
  Backspace: 0xff08, Tab: 0xff09, Enter: 0xff0d, Escape: 0xff1b, Delete: 0xffff,
  Home: 0xff50, ArrowLeft: 0xff51, ArrowUp: 0xff52, ArrowRight: 0xff53, ArrowDown: 0xff54,
  PageUp: 0xff55, PageDown: 0xff56, End: 0xff57, Insert: 0xff63, ContextMenu: 0xff67,
  PrintScreen: 0xff61, Pause: 0xff13, ScrollLock: 0xff14, NumLock: 0xff7f, CapsLock: 0xffe5,
  AltGraph: 0xfe03, Clear: 0xff0b,
};

// Modifiers, by the physical key.
const BY_CODE = {
  ShiftLeft: 0xffe1, ShiftRight: 0xffe2, ControlLeft: 0xffe3, ControlRight: 0xffe4,
  MetaLeft: 0xffe7, MetaRight: 0xffe8, AltLeft: 0xffe9, AltRight: 0xffea, OSLeft: 0xffe7, OSRight: 0xffe8,
};
const MODIFIER_KEYS = { Shift: 0xffe1, Control: 0xffe3, Alt: 0xffe9, Meta: 0xffe7, OS: 0xffe7 };

// Keypad keys while Num Lock is off come as named keys; with it on, as characters, sent as keypad keysyms.
const KEYPAD = {
  Numpad0: 0xffb0, Numpad1: 0xffb1, Numpad2: 0xffb2, Numpad3: 0xffb3, Numpad4: 0xffb4, Numpad5: 0xffb5,
  Numpad6: 0xffb6, Numpad7: 0xffb7, Numpad8: 0xffb8, Numpad9: 0xffb9, NumpadDecimal: 0xffae,
  NumpadAdd: 0xffab, NumpadSubtract: 0xffad, NumpadMultiply: 0xffaa, NumpadDivide: 0xffaf,
  NumpadEnter: 0xff8d,
};

export const XK = {
  Control_L: 0xffe3, Alt_L: 0xffe9, Delete: 0xffff, Shift_L: 0xffe1,
};

// The keysym for a keydown or keyup event, or null when the event names no key (dead keys, IME input).
export function keysymOf(event) {
  const key = event.key;
  if (key === undefined || key === 'Unidentified' || key === 'Dead' || key === 'Process') return null;
  if (BY_CODE[event.code] !== undefined && MODIFIER_KEYS[key] !== undefined) return BY_CODE[event.code];
  if (MODIFIER_KEYS[key] !== undefined) return MODIFIER_KEYS[key];
  if (event.code === 'NumpadEnter') return KEYPAD.NumpadEnter;
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return 0xffbe + Number(key.slice(1)) - 1;
  if (NAMED[key] !== undefined) return NAMED[key];
  const chars = Array.from(key);
  if (chars.length !== 1) return null;
  if (event.location === 3 && KEYPAD[event.code] !== undefined) return KEYPAD[event.code];
  const cp = chars[0].codePointAt(0);
  if (cp < 0x20) return null;
  if (cp < 0x100) return cp;
  return 0x01000000 + cp;
}

// Keeps the keys that are down, by physical key, so that each release sends the keysym its press sent,
// a held key's repeats are presses without releases in between, and nothing stays down when the page
// loses the keyboard.
export class KeyTracker {
  constructor(send) {
    this.send = send;  // (keysym, down) => void
    this.down = new Map();
  }

  keydown(event) {
    const keysym = keysymOf(event);
    if (keysym === null) return false;
    const id = event.code || event.key;
    const held = this.down.get(id);
    if (held !== undefined && held !== keysym) this.send(held, false);
    this.down.set(id, keysym);
    this.send(keysym, true);
    return true;
  }

  keyup(event) {
    const id = event.code || event.key;
    let keysym = this.down.get(id);
    if (keysym === undefined) {
      keysym = keysymOf(event);
      if (keysym === null) return false;
    }
    this.down.delete(id);
    this.send(keysym, false);
    return true;
  }

  releaseAll() {
    for (const keysym of this.down.values()) this.send(keysym, false);
    this.down.clear();
  }
}
