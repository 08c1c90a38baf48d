import type { ComponentChildren } from 'preact';

interface Props {
  skipLabel: string;
  brand: ComponentChildren;
  account?: ComponentChildren;
  tools?: ComponentChildren;
  nav?: ComponentChildren;
  children?: ComponentChildren;
}

export function AppShell({ skipLabel, brand, account, tools, nav, children }: Props) {
  return (
    <div class="vd-shell">
      <a class="vd-skip-link" href="#conteudo">
        {skipLabel}
      </a>
      <header class="vd-titlebar">
        <div class="vd-titlebar__brand">{brand}</div>
        <div class="vd-titlebar__end">
          {account}
          {tools !== undefined && <div class="vd-titlebar__tools">{tools}</div>}
        </div>
      </header>
      <div class={nav === undefined ? 'vd-body' : 'vd-body vd-body--with-nav'}>
        {nav !== undefined && <div class="vd-side">{nav}</div>}
        <main id="conteudo" class="vd-main" tabIndex={-1}>
          {children}
        </main>
      </div>
    </div>
  );
}
