import { act, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UiState } from './orchestrator-ports';
import { SessionPage, STATS_INTERVAL_MS } from './session-page';
import {
  DEVICE_LABEL,
  FakeSession,
  deferred,
  fakeServices,
  renderRemote,
  settle,
  startedWith,
} from './ui-test-support';

const ALL = ['clipboard', 'keyboard', 'mouse', 'view'];
const REQUEST = {
  deviceId: new Uint8Array(16),
  permissions: ALL,
  accessMode: 'supervised' as const,
};

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

/** The page with a published session that requested `requested`. */
async function sessionPage(requested = ALL) {
  const fake = fakeServices();
  const page = renderRemote(<SessionPage />, fake.services);
  await page.signIn();
  const started = page.remote().connect(DEVICE_LABEL, REQUEST);
  await settle();
  const session = new FakeSession();
  fake.starts[0]!.resolve(startedWith(session, requested));
  await act(() => started);
  const ui = fake.starts[0]!.ui;
  const report = (state: UiState) => act(() => ui.state(state));
  return { ...page, session, ui, report };
}

const statusLine = () => document.querySelector<HTMLElement>('[data-test="remote-status"]')!;
const permissions = () =>
  [...document.querySelectorAll('[data-test="remote-permissions"] li')].map((li) => li.textContent);
const buttons = () =>
  within(screen.queryByRole('toolbar') ?? document.createElement('div'))
    .queryAllByRole('button')
    .map((b) => b.textContent);
const notices = () =>
  [...document.querySelectorAll('[data-test="remote-blocked"] p')].map((p) => p.textContent);
const video = () => document.querySelector<HTMLVideoElement>('[data-test="remote-video"]');
const toasts = () =>
  [...document.querySelectorAll('.vd-toast')].map((toast) => ({
    text: toast.querySelector('.vd-toast__message')!.textContent,
    tone: toast.className.replace(/^vd-toast vd-toast--/, ''),
  }));

describe('session page without a session', () => {
  it('says there is none and links back to the devices', async () => {
    const { signIn } = renderRemote(<SessionPage />, fakeServices().services);
    await signIn();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Sessão remota');
    expect(screen.getByText('Nenhuma sessão em andamento.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Voltar aos dispositivos' }).getAttribute('href')).toBe(
      '/dispositivos',
    );
  });
});

describe('session page in each state', () => {
  const REQUESTED = ['Área de transferência', 'Teclado', 'Mouse', 'Ver a tela'];
  const END = ['Encerrar sessão'];
  it.each<{
    state: UiState;
    text: string;
    tone: string;
    perms: string[] | null;
    buttons: string[];
  }>([
    {
      state: { kind: 'awaiting_authorization' },
      text: 'Aguardando a autorização e o aceite no computador remoto…',
      tone: 'neutral',
      perms: REQUESTED,
      buttons: END,
    },
    {
      state: { kind: 'negotiating' },
      text: 'Autorização verificada. Estabelecendo a conexão segura…',
      tone: 'neutral',
      perms: REQUESTED,
      buttons: END,
    },
    {
      state: { kind: 'active', permissions: ['mouse', 'view'] },
      text: 'Conectado.',
      tone: 'success',
      perms: ['Mouse', 'Ver a tela'],
      buttons: ['Capturar o ponteiro', ...END],
    },
    {
      state: { kind: 'active', permissions: ['clipboard', 'keyboard'] },
      text: 'Conectado.',
      tone: 'success',
      perms: ['Área de transferência', 'Teclado'],
      buttons: ['Enviar área de transferência', ...END],
    },
    {
      state: { kind: 'renewing', inputSuspended: false },
      text: 'Renovando a autorização…',
      tone: 'neutral',
      perms: REQUESTED,
      buttons: END,
    },
    {
      state: { kind: 'renewing', inputSuspended: true },
      text: 'Renovando a autorização. Entrada e imagem suspensas.',
      tone: 'neutral',
      perms: REQUESTED,
      buttons: END,
    },
    {
      state: { kind: 'reconnecting' },
      text: 'Reconectando a sinalização…',
      tone: 'neutral',
      perms: REQUESTED,
      buttons: END,
    },
    {
      state: { kind: 'ended', reason: { kind: 'local', reason: 'ended_by_operator' } },
      text: 'Sessão encerrada: encerrada por você',
      tone: 'danger',
      perms: null,
      buttons: [],
    },
    {
      state: { kind: 'ended', reason: { kind: 'remote', reason: 'consent_rejected' } },
      text: 'Sessão encerrada: o usuário remoto recusou',
      tone: 'danger',
      perms: null,
      buttons: [],
    },
    {
      state: { kind: 'ended', reason: { kind: 'superseded' } },
      text: 'Sessão encerrada: a sessão foi assumida por outra janela ou instância',
      tone: 'danger',
      perms: null,
      buttons: [],
    },
    {
      state: { kind: 'ended', reason: { kind: 'signaling_lost', message: 'x' } },
      text: 'Sessão encerrada: sinalização perdida',
      tone: 'danger',
      perms: null,
      buttons: [],
    },
  ])('$state.kind $text', async ({ state, text, tone, perms, buttons: shown }) => {
    const { report } = await sessionPage();
    report(state);
    expect(screen.getByText(`Dispositivo ${DEVICE_LABEL}`)).toBeTruthy();
    expect(statusLine().textContent).toBe(text);
    expect(statusLine().getAttribute('role')).toBe('status');
    expect(statusLine().classList.contains(`vd-notice--${tone}`)).toBe(true);
    expect(perms === null ? null : permissions()).toEqual(perms);
    expect(buttons()).toEqual(shown);
    // The ended panel holds the way back and nothing else.
    expect(video() === null).toBe(state.kind === 'ended');
    expect(screen.queryByRole('link', { name: 'Voltar aos dispositivos' }) !== null).toBe(
      state.kind === 'ended',
    );
  });

  it('gives the focus to the way back when the end button goes with the session', async () => {
    const { report, session } = await sessionPage();
    const end = screen.getByRole('button', { name: 'Encerrar sessão' });
    end.focus();
    fireEvent.click(end);
    expect(session.ends).toBe(1);
    report({ kind: 'ended', reason: { kind: 'local', reason: 'ended_by_operator' } });
    expect(document.activeElement?.textContent).toBe('Voltar aos dispositivos');
  });
});

describe('blocked input', () => {
  it('shows one notice per permission in the order of first report, across activations', async () => {
    const { ui, report } = await sessionPage();
    report({ kind: 'active', permissions: ['view'] });
    act(() => {
      ui.inputBlocked('keyboard');
      ui.inputBlocked('keyboard');
      ui.inputBlocked('mouse');
    });
    report({ kind: 'renewing', inputSuspended: false });
    report({ kind: 'active', permissions: ['view'] });
    act(() => {
      ui.inputBlocked('keyboard');
      ui.inputBlocked('other');
    });
    expect(notices()).toEqual([
      'Entrada bloqueada: a sessão não tem a permissão “Teclado”.',
      'Entrada bloqueada: a sessão não tem a permissão “Mouse”.',
      'Entrada bloqueada: a sessão não tem a permissão “Ver a tela”.',
    ]);
  });
});

describe('the remote screen', () => {
  const key = (code: string) => fireEvent.keyDown(video()!, { code, key: code });

  it('shows the stream, or the hidden-image text over an empty view that still takes input', async () => {
    const { ui, report, session } = await sessionPage();
    report({ kind: 'active', permissions: ['keyboard'] });
    expect(screen.getByText(/^A imagem fica oculta/)).toBeTruthy();
    expect(video()!.getAttribute('aria-describedby')).toBeTruthy();
    key('KeyA');
    expect(session.inputs).toEqual([{ t: 'k', down: true, code: 'KeyA' }]);
    const stream = new MediaStream();
    act(() => ui.video(stream));
    expect(video()!.srcObject).toBe(stream);
    expect(screen.queryByText(/^A imagem fica oculta/)).toBeNull();
  });

  it.each<{ state: UiState; shown: boolean }>([
    { state: { kind: 'awaiting_authorization' }, shown: false },
    { state: { kind: 'negotiating' }, shown: false },
    { state: { kind: 'active', permissions: ALL }, shown: true },
    { state: { kind: 'renewing', inputSuspended: true }, shown: true },
    { state: { kind: 'reconnecting' }, shown: false },
  ])('says why the picture is hidden in $state.kind: $shown', async ({ state, shown }) => {
    const { report } = await sessionPage();
    report(state);
    expect(screen.queryByText(/^A imagem fica oculta/) !== null).toBe(shown);
  });

  it.each<{ state: UiState; bound: boolean }>([
    { state: { kind: 'negotiating' }, bound: false },
    { state: { kind: 'active', permissions: ALL }, bound: true },
    { state: { kind: 'renewing', inputSuspended: true }, bound: true },
    { state: { kind: 'reconnecting' }, bound: false },
  ])(
    'takes keys in $state.kind: $bound, and is a keyboard stop only then',
    async ({ state, bound }) => {
      const { report, session } = await sessionPage();
      report(state);
      key('KeyB');
      expect(session.inputs.length > 0).toBe(bound);
      expect(video()!.tabIndex).toBe(bound ? 0 : -1);
    },
  );

  it('keeps Escape with the operator and releases all when the capture goes', async () => {
    const { report, session } = await sessionPage();
    report({ kind: 'active', permissions: ALL });
    key('Escape');
    expect(session.inputs).toEqual([]);
    report({ kind: 'reconnecting' });
    expect(session.inputs).toEqual([{ t: 'r' }]);
    key('KeyC');
    expect(session.inputs).toEqual([{ t: 'r' }]);
  });

  it('fits the picture to the window or shows it at its size', async () => {
    await sessionPage();
    const stage = document.querySelector('[data-test="remote-stage"]')!;
    expect(stage.classList.contains('vd-stage--contain')).toBe(true);
    fireEvent.change(screen.getByLabelText('Ajuste da imagem'), { target: { value: 'actual' } });
    expect(stage.classList.contains('vd-stage--actual')).toBe(true);
  });
});

describe('toolbar', () => {
  it('captures the pointer on the remote screen, which then takes the keys', async () => {
    const { report } = await sessionPage();
    report({ kind: 'active', permissions: ['mouse'] });
    const requestPointerLock = vi.fn(function (this: HTMLElement) {
      return Promise.resolve();
    });
    video()!.requestPointerLock = requestPointerLock;
    fireEvent.click(screen.getByRole('button', { name: 'Capturar o ponteiro' }));
    expect(requestPointerLock.mock.contexts).toEqual([video()]);
    expect(document.activeElement).toBe(video());
  });

  it('moves between its controls with the arrow keys, round the ends', async () => {
    const { report } = await sessionPage();
    report({ kind: 'active', permissions: ['mouse', 'clipboard'] });
    const named = (name: string) => screen.getByRole('button', { name });
    named('Enviar área de transferência').focus();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(named('Encerrar sessão'));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(document.activeElement).toBe(screen.getByLabelText('Ajuste da imagem'));
    // The select keeps its arrows for its own choices.
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(screen.getByLabelText('Ajuste da imagem'));
  });
});

describe('statistics', () => {
  const line = () => document.querySelector('[data-test="remote-stats"]')!.textContent;
  const tick = () => act(async () => void vi.advanceTimersByTime(STATS_INTERVAL_MS));

  it('are asked every 2 s while active or renewing, and the last line stays while reconnecting', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { report, session } = await sessionPage();
    session.nextStats = {
      codec: 'video/H264',
      frameWidth: 1280,
      frameHeight: 720,
      framesPerSecond: 29.6,
      bytesReceived: 1,
      rttMs: 12.4,
    };
    await tick();
    expect([session.statsAsked, line()]).toEqual([0, 'Qualidade: sem estatísticas ainda']);
    report({ kind: 'active', permissions: ALL });
    await tick();
    expect([session.statsAsked, line()]).toEqual([
      1,
      'Qualidade: H264 · 1280×720 · 30 qps · 12 ms',
    ]);
    report({ kind: 'renewing', inputSuspended: false });
    await tick();
    report({ kind: 'reconnecting' });
    await tick();
    await tick();
    expect([session.statsAsked, line()]).toEqual([
      2,
      'Qualidade: H264 · 1280×720 · 30 qps · 12 ms',
    ]);
  });

  it('do not ask again while an answer is still awaited', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { report, session } = await sessionPage();
    const slow = deferred<undefined>();
    session.stats = () => {
      session.statsAsked++;
      return slow.promise;
    };
    report({ kind: 'active', permissions: ALL });
    await tick();
    await tick();
    expect(session.statsAsked).toBe(1);
  });
});

describe('clipboard button', () => {
  const stubClipboard = (readText: () => Promise<string>) =>
    vi.stubGlobal('navigator', { ...navigator, clipboard: { readText } });
  const send = () => screen.getByRole('button', { name: 'Enviar área de transferência' });

  it.each([
    { result: 'sent', toast: { text: 'Área de transferência enviada.', tone: 'success' } },
    {
      result: 'too_long',
      toast: {
        text: 'O texto da área de transferência é grande demais (máximo de 64 KiB).',
        tone: 'danger',
      },
    },
    {
      result: 'refused',
      toast: {
        text: 'A área de transferência não foi enviada: a sessão não está aceitando entrada agora.',
        tone: 'danger',
      },
    },
  ] as const)(
    'says what became of the text when the session answers $result',
    async ({ result, toast }) => {
      const { report, session } = await sessionPage();
      report({ kind: 'active', permissions: ['clipboard'] });
      session.clipboardResult = result;
      stubClipboard(async () => 'texto');
      fireEvent.click(send());
      await settle(); // the read
      await settle(); // the session's answer
      expect(session.clipboards).toEqual(['texto']);
      expect(toasts()).toEqual([toast]);
    },
  );

  it('says so when the browser does not let it read, and sends nothing', async () => {
    const { report, session } = await sessionPage();
    report({ kind: 'active', permissions: ['clipboard'] });
    stubClipboard(() => Promise.reject(new DOMException('no', 'NotAllowedError')));
    fireEvent.click(send());
    await settle();
    expect(session.clipboards).toEqual([]);
    expect(toasts()).toEqual([
      { text: 'O navegador não permitiu ler a área de transferência.', tone: 'danger' },
    ]);
  });

  it('sends nothing when the session stopped granting it while the text was read', async () => {
    const { report, session } = await sessionPage();
    report({ kind: 'active', permissions: ['clipboard'] });
    const read = deferred<string>();
    stubClipboard(() => read.promise);
    fireEvent.click(send());
    report({ kind: 'renewing', inputSuspended: true });
    read.resolve('segredo');
    await settle();
    expect([session.clipboards, toasts()]).toEqual([[], []]);
  });
});
