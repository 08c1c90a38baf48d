import type { ButtonHTMLAttributes } from 'preact';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';

type Props = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'class'> & {
  variant?: ButtonVariant;
  busy?: boolean;
  class?: string;
};

export function Button({ variant = 'primary', busy = false, disabled, type = 'button', class: extra, ...rest }: Props) {
  const classes = ['vd-button', `vd-button--${variant}`, extra].filter(Boolean).join(' ');
  return (
    <button
      {...rest}
      type={type}
      class={classes}
      disabled={Boolean(disabled) || busy}
      aria-busy={busy ? 'true' : undefined}
    />
  );
}
