// The page: log-in form, status line, toolbar and the canvas, wired to the RFB client. The password is
// read from the form when connecting and goes nowhere else: not into the address, not into storage.
import { RfbClient } from './rfb.js';
import { CanvasDisplay } from './framebuffer.js';
import { KeyTracker, XK } from './keysym.js';

const $ = (id) => document.getElementById(id);
const canvas = $('desktop');
const screenArea = $('screen');
const display = new CanvasDisplay(canvas);
let fit = true;

const client = new RfbClient(display, {
  status(state, text) {
    const s = $('status');
    s.textContent = text;
    s.className = state;
    document.body.dataset.state = state;
    const over = state === 'disconnected' || state === 'refused' || state === 'failed';
    $('reconnect').hidden = !over;
    if (over) {
      keys.releaseAll();
      $('login').hidden = false;
      $('password').focus();
    }
    if (state === 'connected') {
      $('login').hidden = true;
      canvas.focus();
    }
    layout();  // the form's coming or going changes the room the canvas has
  },
  resize(width, height, name) {
    document.title = `ORVEX desktop [${name}]`;
    layout();
  },
  clipboard(text) {
    $('cliptext').value = text;
    if (navigator.clipboard && window.isSecureContext && document.hasFocus()) {
      navigator.clipboard.writeText(text).catch(() => {});
    }
  },
  update(info) {
    window.dispatchEvent(new CustomEvent('orvex-update', { detail: info }));
  },
});
window.orvexClient = client;  // for the page's own tests and for the curious

const keys = new KeyTracker((keysym, down) => client.sendKey(keysym, down));

function websocketUrl() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${location.host}/websocket`;
}

function connect() {
  const field = $('password');
  const password = field.value;
  field.value = '';
  const quality = $('quality').value;
  client.connect(websocketUrl(), password,
    { shared: $('shared').checked, quality: quality === 'lossless' ? null : Number(quality) });
}

$('login').addEventListener('submit', (e) => {
  e.preventDefault();
  connect();
});
$('reconnect').addEventListener('click', () => {
  $('login').hidden = false;
  $('password').focus();
});

// ---- Scaling ----

function layout() {
  if (!display.width) return;
  if (fit) {
    const scale = Math.min(screenArea.clientWidth / display.width, screenArea.clientHeight / display.height);
    canvas.style.width = `${Math.floor(display.width * scale)}px`;
    canvas.style.height = `${Math.floor(display.height * scale)}px`;
  } else {
    canvas.style.width = `${display.width}px`;
    canvas.style.height = `${display.height}px`;
  }
}

$('scale').addEventListener('click', () => {
  fit = !fit;
  screenArea.classList.toggle('fit', fit);
  $('scale').textContent = fit ? '1:1' : 'Fit to window';
  layout();
});
window.addEventListener('resize', layout);
document.addEventListener('fullscreenchange', layout);
$('fullscreen').addEventListener('click', () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen().catch(() => {});
});

// ---- Toolbar ----

$('viewonly').addEventListener('change', (e) => {
  keys.releaseAll();
  client.viewOnly = e.target.checked;
});
$('cad').addEventListener('click', () => {
  for (const k of [XK.Control_L, XK.Alt_L, XK.Delete]) client.sendKey(k, true);
  for (const k of [XK.Delete, XK.Alt_L, XK.Control_L]) client.sendKey(k, false);
  canvas.focus();
});
$('clipboard-toggle').addEventListener('click', () => {
  const panel = $('clipboard');
  panel.hidden = !panel.hidden;
  $('clipboard-toggle').setAttribute('aria-expanded', String(!panel.hidden));
  layout();
});
$('clipsend').addEventListener('click', () => client.sendClipboard($('cliptext').value));

// The browser's clipboard, where it lets the page read it: offered to the desktop when the canvas gets
// the keyboard.
canvas.addEventListener('focus', () => {
  if (!navigator.clipboard || !navigator.clipboard.readText || !window.isSecureContext) return;
  navigator.clipboard.readText().then((text) => {
    if (text && text !== $('cliptext').value) {
      $('cliptext').value = text;
      client.sendClipboard(text);
    }
  }).catch(() => {});
});

// ---- Keyboard ----

canvas.addEventListener('keydown', (e) => {
  if (keys.keydown(e)) e.preventDefault();
});
canvas.addEventListener('keyup', (e) => {
  if (keys.keyup(e)) e.preventDefault();
});
canvas.addEventListener('blur', () => keys.releaseAll());
window.addEventListener('blur', () => keys.releaseAll());

// ---- Pointer ----

function position(e) {
  const r = canvas.getBoundingClientRect();
  return {
    x: ((e.clientX - r.left) * display.width) / r.width,
    y: ((e.clientY - r.top) * display.height) / r.height,
  };
}

// The browser's buttons (1 left, 2 right, 4 middle) as RFB's (1 left, 2 middle, 4 right).
function buttonMask(buttons) {
  return (buttons & 1) | ((buttons & 4) >> 1) | ((buttons & 2) << 1);
}

function pointer(e) {
  const p = position(e);
  client.sendPointer(p.x, p.y, buttonMask(e.buttons));
}

canvas.addEventListener('pointerdown', (e) => {
  canvas.focus();
  canvas.setPointerCapture(e.pointerId);
  pointer(e);
  e.preventDefault();
});
canvas.addEventListener('pointerup', (e) => {
  pointer(e);
  e.preventDefault();
});
canvas.addEventListener('pointermove', pointer);
canvas.addEventListener('contextmenu', (e) => e.preventDefault());
canvas.addEventListener('wheel', (e) => {
  e.preventDefault();
  if (e.deltaY === 0) return;
  const p = position(e);
  const wheel = e.deltaY < 0 ? 8 : 16;
  const held = buttonMask(e.buttons);
  client.sendPointer(p.x, p.y, held | wheel);
  client.sendPointer(p.x, p.y, held);
}, { passive: false });
