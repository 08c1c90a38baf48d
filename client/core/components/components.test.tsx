import { act, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Button } from './button';
import { DataTable } from './data-table';
import { Dialog } from './dialog';
import { Field, TextField, fieldWiring } from './field';
import { ToastProvider, useToast, type ToastValue } from './toast';

afterEach(() => {
  document.body.replaceChildren();
  vi.useRealTimers();
});

describe('Field', () => {
  it.each([
    { hint: true, error: true, required: false, describedBy: 'f-hint f-error', invalid: 'true', req: undefined },
    { hint: true, error: false, required: true, describedBy: 'f-hint', invalid: undefined, req: 'true' },
    { hint: false, error: true, required: false, describedBy: 'f-error', invalid: 'true', req: undefined },
    { hint: false, error: false, required: false, describedBy: undefined, invalid: undefined, req: undefined },
  ])('wires hint=$hint error=$error required=$required', ({ hint, error, required, describedBy, invalid, req }) => {
    const w = fieldWiring('f', hint, error, required);
    expect(w['aria-describedby']).toBe(describedBy);
    expect(w['aria-invalid']).toBe(invalid);
    expect(w['aria-required']).toBe(req);
  });

  it('renders label, hint, control and error in order, the marker hidden', () => {
    const { container } = render(<TextField label="E-mail" hint="Dica" error="Erro" required />);
    const input = screen.getByLabelText('E-mail', { exact: false }) as HTMLInputElement;
    const [hintId, errorId] = input.getAttribute('aria-describedby')!.split(' ');
    expect(document.getElementById(hintId!)!.textContent).toBe('Dica');
    expect(document.getElementById(errorId!)!.textContent).toBe('Erro');
    expect(input.required).toBe(true);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(container.querySelector('label [aria-hidden="true"]')!.textContent).toBe(' *');
    const order = [...container.querySelector('.vd-field')!.children].map((el) => el.tagName);
    expect(order).toEqual(['LABEL', 'P', 'INPUT', 'P']);
  });

  it('gives each field its own id', () => {
    render(
      <>
        <Field label="A" control={(w) => <input {...w} />} />
        <Field label="B" control={(w) => <input {...w} />} />
      </>,
    );
    expect(screen.getByLabelText('A').id).not.toBe(screen.getByLabelText('B').id);
  });
});

describe('Button', () => {
  it('is disabled and marked while busy', () => {
    render(<Button busy variant="danger">Go</Button>);
    const button = screen.getByRole('button');
    expect(button.className).toBe('vd-button vd-button--danger');
    expect(button.getAttribute('type')).toBe('button');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(button.getAttribute('aria-busy')).toBe('true');
  });
});

describe('DataTable', () => {
  const columns = [
    { key: 'a', header: 'A', render: (r: { id: string }) => r.id, rowHeader: true },
    { key: 'b', header: 'B', render: () => 'x' },
  ];

  it('shows "—" across all columns when empty without text', () => {
    render(<DataTable caption="T" columns={columns} rows={[]} rowKey={(r) => r.id} />);
    const cell = screen.getByRole('cell');
    expect(cell.textContent).toBe('—');
    expect(cell.getAttribute('colspan')).toBe('2');
  });

  it('renders row headers and data cells', () => {
    render(<DataTable caption="T" columns={columns} rows={[{ id: 'r1' }]} rowKey={(r) => r.id} />);
    expect(screen.getByRole('rowheader').textContent).toBe('r1');
    expect(screen.getByRole('cell').textContent).toBe('x');
    expect(screen.getAllByRole('columnheader').map((c) => c.textContent)).toEqual(['A', 'B']);
  });
});

describe('Dialog', () => {
  function Harness({ onClose, empty = false }: { onClose?: () => void; empty?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button onClick={() => setOpen(true)}>open</button>
        <Dialog
          open={open}
          title="Título"
          description="Descrição"
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
          actions={empty ? undefined : (<><button>first</button><button>second</button></>)}
        />
      </>
    );
  }
  const key = (k: string, shift = false) => fireEvent.keyDown(document, { key: k, shiftKey: shift });

  it('focuses the first element, wraps Tab both ways, closes on Escape and restores the focus', () => {
    const onClose = vi.fn();
    render(<Harness onClose={onClose} />);
    const opener = screen.getByText('open');
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Título');
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)!.textContent).toBe('Descrição');
    expect(dialog.parentElement!.parentElement).toBe(document.body);
    expect(document.activeElement!.textContent).toBe('first');
    screen.getByText('second').focus();
    key('Tab');
    expect(document.activeElement!.textContent).toBe('first');
    key('Tab', true);
    expect(document.activeElement!.textContent).toBe('second');
    fireEvent.click(dialog.parentElement!); // the backdrop does nothing
    expect(onClose).not.toHaveBeenCalled();
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    { from: 'the body', place: () => (document.activeElement as HTMLElement | null)?.blur() },
    { from: 'the page behind', place: () => screen.getByText('open').focus() },
    { from: 'the dialog itself', place: () => screen.getByRole('dialog').focus() },
  ])('brings Tab and Shift+Tab from $from back inside', ({ place }) => {
    render(<Harness />);
    fireEvent.click(screen.getByText('open'));
    for (const [shift, lands] of [
      [false, 'first'],
      [true, 'second'],
    ] as const) {
      place();
      const tab = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, cancelable: true });
      document.dispatchEvent(tab);
      expect(tab.defaultPrevented).toBe(true);
      expect(document.activeElement!.textContent).toBe(lands);
    }
  });

  it('keeps the focus on itself when nothing inside can take it', () => {
    render(<Harness empty />);
    fireEvent.click(screen.getByText('open'));
    const dialog = screen.getByRole('dialog');
    expect(document.activeElement).toBe(dialog);
    const tab = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true });
    document.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
  });
});

describe('ToastProvider', () => {
  let api: ToastValue;
  function Grab() {
    api = useToast();
    return null;
  }

  it('numbers toasts from 1, removes them after their time, keeps duration 0', () => {
    vi.useFakeTimers();
    render(
      <ToastProvider closeLabel="Fechar" regionLabel="Notificações">
        <Grab />
      </ToastProvider>,
    );
    const region = screen.getByRole('status');
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.getAttribute('aria-label')).toBe('Notificações');
    let ids: number[] = [];
    act(() => {
      ids = [api.show('a'), api.show('b', 'success', 1000), api.show('c', 'danger', 0)];
    });
    expect(ids).toEqual([1, 2, 3]);
    act(() => {
      vi.advanceTimersByTime(1000);
    });
    expect(region.textContent).not.toContain('b');
    act(() => {
      vi.advanceTimersByTime(5000);
    });
    expect(region.textContent).not.toContain('a');
    act(() => {
      vi.advanceTimersByTime(60_000);
    });
    expect(region.textContent).toContain('c');
    fireEvent.click(screen.getByLabelText('Fechar'));
    expect(region.textContent).toBe('');
    act(() => api.dismiss(99));
  });

  it('fails outside its provider', () => {
    expect(() => render(<Grab />)).toThrow('useToast fora de <ToastProvider>');
  });
});

describe('NavList', () => {
  it('marks the current item and hides icons from assistive technology', async () => {
    const { NavList } = await import('./nav-list');
    const { Icon } = await import('../icons');
    const A = ({ href, children, ...rest }: { href: string; children?: preact.ComponentChildren }) => (
      <a href={href} {...rest}>
        {children}
      </a>
    );
    render(
      <NavList
        label="Principal"
        link={A}
        items={[
          { href: '/dispositivos', label: 'Dispositivos', current: true, icon: <Icon name="monitor" /> },
          { href: '/sessoes', label: 'Sessões', current: false, icon: <Icon name="clock" /> },
        ]}
      />,
    );
    expect(screen.getByRole('navigation', { name: 'Principal' })).toBeTruthy();
    const links = screen.getAllByRole('link');
    expect(links.map((l) => l.getAttribute('aria-current'))).toEqual(['page', null]);
    expect(links[0]!.querySelector('svg')!.getAttribute('aria-hidden')).toBe('true');
    expect(links.map((l) => l.textContent)).toEqual(['Dispositivos', 'Sessões']);
  });
});
