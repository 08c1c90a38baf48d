import { createContext, type Context } from 'preact';
import { useContext } from 'preact/hooks';

/**
 * A context whose hook fails outside its provider, with the message every state
 * holder shares: "useX fora de <XProvider>".
 */
export function strictContext<T>(providerName: string, hookName: string): [Context<T | undefined>, () => T] {
  const context = createContext<T | undefined>(undefined);
  const use = () => {
    const value = useContext(context);
    if (value === undefined) throw new Error(`${hookName} fora de <${providerName}>`);
    return value;
  };
  return [context, use];
}
