import { act, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CATALOGS, I18nProvider } from '../core/i18n';
import { deferred } from './ui-test-support';
import {
  CODE_GROUPS,
  ID_GROUPS,
  QuickSupportUnavailable,
  groupDigits,
  probeQuickSupport,
} from './quick-support';
import { QuickSupportPage, QuickSupportView } from './quick-support-page';

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

const page = (node = <QuickSupportPage />) =>
  render(
    <I18nProvider catalogs={CATALOGS} locale="pt-BR">
      {node}
    </I18nProvider>,
  );

const idField = () => screen.getByLabelText(/^ID do cliente/) as HTMLInputElement;
const codeField = () => screen.getByLabelText(/^Código de acesso/) as HTMLInputElement;
const connect = () => screen.getByRole('button', { name: 'Conectar' }) as HTMLButtonElement;

/** Types one character at a time at the end of the field, as the keyboard does. */
function type(field: HTMLInputElement, characters: string) {
  for (const c of characters) fireEvent.input(field, { target: { value: field.value + c } });
}

describe('digit grouping', () => {
  it.each([
    { typed: '48', groups: ID_GROUPS, shown: '48' },
    { typed: '4829', groups: ID_GROUPS, shown: '482 9' },
    { typed: '482 917 305 999', groups: ID_GROUPS, shown: '482 917 305' },
    { typed: '58210937461', groups: CODE_GROUPS, shown: '5821 0937 46' },
    { typed: '58a21-0937', groups: CODE_GROUPS, shown: '5821 0937' },
    { typed: '٣٣x', groups: CODE_GROUPS, shown: '' },
  ])('$typed → "$shown"', ({ typed, groups, shown }) => {
    expect(groupDigits(typed, groups)).toBe(shown);
  });

  it('regroups the fields as the operator types', async () => {
    page(<QuickSupportView probe={async () => {}} />);
    type(idField(), '48a2-917 3051');
    type(codeField(), '12345678901');
    expect([idField().value, codeField().value]).toEqual(['482 917 305', '1234 5678 90']);
    for (const field of [idField(), codeField()]) {
      expect(field.getAttribute('inputmode')).toBe('numeric');
      expect(field.getAttribute('autocomplete')).toBe('off');
    }
  });
});

describe('Quick Support page', () => {
  it('finds the module unavailable and offers no start', async () => {
    await expect(probeQuickSupport()).rejects.toBeInstanceOf(QuickSupportUnavailable);
    page();
    expect(screen.getByText('Verificando o módulo de Quick Support…').getAttribute('role')).toBe(
      'status',
    );
    await waitFor(() =>
      expect(screen.getByText(/^O Quick Support por este aplicativo aguarda/)).toBeTruthy(),
    );
    expect(screen.queryByText('Verificando o módulo de Quick Support…')).toBeNull();
    expect(connect().disabled).toBe(true);
    fireEvent.submit(connect().closest('form')!);
    expect(screen.queryByText('O ID tem 9 dígitos.')).toBeNull();
  });

  it.each([
    { id: '48291730', code: '5821093746', errors: ['O ID tem 9 dígitos.'] },
    { id: '482917305', code: '582109374', errors: ['O código de acesso tem 10 dígitos.'] },
    { id: '', code: '', errors: ['O ID tem 9 dígitos.', 'O código de acesso tem 10 dígitos.'] },
    { id: '482917305', code: '5821093746', errors: [] },
  ])(
    'with a module, checks $id and $code locally and sends nothing',
    async ({ id, code, errors }) => {
      const fetch = vi.fn();
      vi.stubGlobal('fetch', fetch);
      const probe = deferred<void>();
      page(<QuickSupportView probe={() => probe.promise} />);
      expect(connect().disabled).toBe(true);
      await act(async () => probe.resolve());
      type(idField(), id);
      type(codeField(), code);
      fireEvent.click(connect());
      const shown = [...document.querySelectorAll('.vd-field__error')].map((e) => e.textContent);
      expect(shown).toEqual(errors);
      const pending = screen.queryByText(/^Código verificado localmente/);
      expect(pending !== null).toBe(errors.length === 0);
      expect(fetch).not.toHaveBeenCalled();
    },
  );
});
