import { createContext, type Context } from 'preact';
import { useContext } from 'preact/hooks';

/**
 * A context whose hook fails outside its provider, with the message every state
 * holder shares: "… fora de <Provider>".
 */
export function strictContext<T>(providerName: string, what: string): [Context<T | undefined>, () => T] {
  const context = createContext<T | undefined>(undefined);
  const use = () => {
    const value = useContext(context);
    if (value === undefined) throw new Error(`${what} usado fora de <${providerName}>`);
    return value;
  };
  return [context, use];
}
