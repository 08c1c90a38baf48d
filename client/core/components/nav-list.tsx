import type { ComponentChildren, ComponentType } from 'preact';

export interface NavItem {
  href: string;
  label: ComponentChildren;
  current: boolean;
  icon?: ComponentChildren;
}

type LinkComponent = ComponentType<{ href: string; class?: string; 'aria-current'?: 'page'; children?: ComponentChildren }>;

export function NavList({ label, items, link: Link }: { label: string; items: readonly NavItem[]; link: LinkComponent }) {
  return (
    <nav class="vd-nav" aria-label={label}>
      <ul class="vd-nav__list">
        {items.map((item) => (
          <li key={item.href}>
            <Link href={item.href} class="vd-nav__link" aria-current={item.current ? 'page' : undefined}>
              {item.icon}
              <span>{item.label}</span>
            </Link>
          </li>
        ))}
      </ul>
    </nav>
  );
}
