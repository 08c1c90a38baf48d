import type { ComponentChildren, InputHTMLAttributes, PartialInputHTMLAttributes, VNode } from 'preact';
import { useId } from 'preact/hooks';

/** What a field hands to its control. */
export interface ControlWiring {
  id: string;
  'aria-describedby'?: string;
  'aria-invalid'?: 'true';
  'aria-required'?: 'true';
}

interface FieldProps {
  label: ComponentChildren;
  hint?: ComponentChildren;
  error?: ComponentChildren;
  required?: boolean;
  control: (wiring: ControlWiring) => VNode;
}

export function fieldWiring(id: string, hasHint: boolean, hasError: boolean, required: boolean): ControlWiring {
  const describedBy = [hasHint && `${id}-hint`, hasError && `${id}-error`].filter(Boolean).join(' ');
  return {
    id,
    ...(describedBy ? { 'aria-describedby': describedBy } : {}),
    ...(hasError ? { 'aria-invalid': 'true' as const } : {}),
    ...(required ? { 'aria-required': 'true' as const } : {}),
  };
}

const present = (node: ComponentChildren) => node !== undefined && node !== null && node !== false && node !== '';

export function Field({ label, hint, error, required = false, control }: FieldProps) {
  const id = `vd-field-${useId()}`;
  const wiring = fieldWiring(id, present(hint), present(error), required);
  return (
    <div class="vd-field">
      <label class="vd-field__label" for={id}>
        {label}
        {required && <span aria-hidden="true"> *</span>}
      </label>
      {present(hint) && (
        <p class="vd-field__hint" id={`${id}-hint`}>
          {hint}
        </p>
      )}
      {control(wiring)}
      {present(error) && (
        <p class="vd-field__error" id={`${id}-error`}>
          {error}
        </p>
      )}
    </div>
  );
}

type TextFieldProps = Omit<FieldProps, 'control'> &
  Omit<PartialInputHTMLAttributes<HTMLInputElement>, 'label' | 'id' | 'class' | 'required' | 'role'>;

export function TextField({ label, hint, error, required = false, ...input }: TextFieldProps) {
  return (
    <Field
      label={label}
      hint={hint}
      error={error}
      required={required}
      control={(wiring) => {
        const attributes = { type: 'text', ...input, ...wiring, required } as InputHTMLAttributes<HTMLInputElement>;
        return <input {...attributes} class="vd-input" />;
      }}
    />
  );
}
