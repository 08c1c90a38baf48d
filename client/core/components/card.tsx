import type { ComponentChildren } from 'preact';

interface Props {
  title?: ComponentChildren;
  headingLevel?: 2 | 3;
  footer?: ComponentChildren;
  children?: ComponentChildren;
}

export function Card({ title, headingLevel = 2, footer, children }: Props) {
  const Heading = headingLevel === 2 ? 'h2' : 'h3';
  return (
    <section class="vd-card">
      {title !== undefined && <Heading class="vd-card__title">{title}</Heading>}
      {children}
      {footer !== undefined && <div class="vd-card__footer">{footer}</div>}
    </section>
  );
}

export function Badge({ children }: { children: ComponentChildren }) {
  return <span class="vd-badge">{children}</span>;
}

export function Notice({ role = 'note', children }: { role?: 'note' | 'alert' | 'status'; children: ComponentChildren }) {
  return (
    <div class="vd-notice" role={role}>
      {children}
    </div>
  );
}
