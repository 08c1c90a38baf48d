import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Link, RouterProvider, useRouter } from './router';

function Where() {
  const { location, navigate } = useRouter();
  return (
    <div>
      <output role="status">{location.pathname + location.search}</output>
      <button onClick={() => navigate('/a?x=1')}>push</button>
      <button onClick={() => navigate('/b', { replace: true })}>replace</button>
      <Link href="/equipe">team</Link>
      <Link href="/equipe" target="_blank">blank</Link>
    </div>
  );
}

const shown = () => screen.getByRole('status').textContent;

describe('RouterProvider', () => {
  beforeEach(() => window.history.replaceState(null, '', '/start'));
  afterEach(() => document.body.replaceChildren());

  it('pushes, replaces and follows history traversal', async () => {
    render(<RouterProvider><Where /></RouterProvider>);
    const length = window.history.length;
    fireEvent.click(screen.getByText('push'));
    expect(shown()).toBe('/a?x=1');
    expect(window.history.length).toBe(length + 1);
    fireEvent.click(screen.getByText('replace'));
    expect(shown()).toBe('/b');
    expect(window.history.length).toBe(length + 1);

    window.history.replaceState(null, '', '/c');
    fireEvent(window, new PopStateEvent('popstate'));
    expect(shown()).toBe('/c');
  });

  it.each([
    { name: 'plain primary click', init: {}, moves: true },
    { name: 'Ctrl', init: { ctrlKey: true }, moves: false },
    { name: 'Meta', init: { metaKey: true }, moves: false },
    { name: 'Shift', init: { shiftKey: true }, moves: false },
    { name: 'Alt', init: { altKey: true }, moves: false },
    { name: 'middle button', init: { button: 1 }, moves: false },
  ])('a link click with $name moves the client: $moves', ({ init, moves }) => {
    render(<RouterProvider><Where /></RouterProvider>);
    const link = screen.getByText('team');
    const notCancelled = fireEvent.click(link, init);
    expect(shown()).toBe(moves ? '/equipe' : '/start');
    expect(notCancelled).toBe(!moves);
  });

  it('leaves _blank links and cancelled clicks to the browser', () => {
    render(<RouterProvider><Where /></RouterProvider>);
    fireEvent.click(screen.getByText('blank'));
    expect(shown()).toBe('/start');
    const link = screen.getByText('team');
    link.addEventListener('click', (e) => e.preventDefault(), { capture: true });
    fireEvent.click(link);
    expect(shown()).toBe('/start');
  });

  it('fails outside its provider', () => {
    expect(() => render(<Where />)).toThrow('useRouter fora de <RouterProvider>');
  });
});
