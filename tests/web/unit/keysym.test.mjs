// Keysyms of browser key events, and the tracker's presses and releases around repeats and modifiers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';

const { keysymOf, KeyTracker } = await import(pathToFileURL(`${process.env.ORV_WEB_DIR}/keysym.js`));

test('keysyms by key and code', () => {
  const cases = [
    [{ key: 'a', code: 'KeyA' }, 0x61], [{ key: 'A', code: 'KeyA' }, 0x41], [{ key: 'é', code: 'Digit2' }, 0xe9],
    [{ key: '€', code: 'KeyE' }, 0x010020ac], [{ key: ' ', code: 'Space' }, 0x20],
    [{ key: 'Enter', code: 'Enter' }, 0xff0d], [{ key: 'Enter', code: 'NumpadEnter' }, 0xff8d],
    [{ key: 'Backspace', code: 'Backspace' }, 0xff08], [{ key: 'Tab', code: 'Tab' }, 0xff09],
    [{ key: 'Escape', code: 'Escape' }, 0xff1b], [{ key: 'Delete', code: 'Delete' }, 0xffff],
    [{ key: 'ArrowLeft', code: 'ArrowLeft' }, 0xff51], [{ key: 'ArrowUp' }, 0xff52],
    [{ key: 'ArrowRight' }, 0xff53], [{ key: 'ArrowDown' }, 0xff54], [{ key: 'Home' }, 0xff50], [{ key: 'End' }, 0xff57],
    [{ key: 'F1', code: 'F1' }, 0xffbe], [{ key: 'F12', code: 'F12' }, 0xffc9],
    [{ key: 'Shift', code: 'ShiftLeft' }, 0xffe1], [{ key: 'Shift', code: 'ShiftRight' }, 0xffe2],
    [{ key: 'Control', code: 'ControlLeft' }, 0xffe3], [{ key: 'Control', code: 'ControlRight' }, 0xffe4],
    [{ key: 'Alt', code: 'AltLeft' }, 0xffe9], [{ key: 'AltGraph', code: 'AltRight' }, 0xfe03],
    [{ key: 'Meta', code: 'MetaLeft' }, 0xffe7], [{ key: 'CapsLock', code: 'CapsLock' }, 0xffe5],
    [{ key: '7', code: 'Numpad7', location: 3 }, 0xffb7], [{ key: 'Dead', code: 'BracketLeft' }, null],
    [{ key: 'Unidentified', code: '' }, null],
  ];
  for (const [event, keysym] of cases) assert.equal(keysymOf(event), keysym, JSON.stringify(event));
});

test('repeats press again without releases; each release matches its press', () => {
  const sent = [];
  const t = new KeyTracker((k, down) => sent.push(`${down ? '+' : '-'}${k.toString(16)}`));
  t.keydown({ key: 'Shift', code: 'ShiftLeft' });
  t.keydown({ key: '1', code: 'Digit1' });
  t.keydown({ key: '!', code: 'Digit1', repeat: true });  // Shift came down between: the old key goes up first
  t.keydown({ key: '!', code: 'Digit1', repeat: true });
  t.keyup({ key: 'Shift', code: 'ShiftLeft' });
  t.keyup({ key: '1', code: 'Digit1' });  // released as the '!' it last pressed
  t.keydown({ key: 'a', code: 'KeyA' });
  t.releaseAll();  // the page lost the keyboard
  t.releaseAll();
  assert.deepEqual(sent, ['+ffe1', '+31', '-31', '+21', '+21', '-ffe1', '-21', '+61', '-61']);
});
