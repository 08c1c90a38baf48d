// The service's error answers and how screens turn any failure into codes.

export interface InvalidParam {
  name: string;
  code: string;
}

export interface ProblemDocument {
  code: string;
  status: number;
  title: string;
  invalid_params?: InvalidParam[];
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * The problem document in an error body, recognised by its members alone,
 * whatever the media type of the answer. A malformed `invalid_params` entry is
 * dropped on its own: it must not cost the screens the problem's code.
 */
export function parseProblemDocument(value: unknown): ProblemDocument | undefined {
  if (!isObject(value)) return undefined;
  const { code, status, title, invalid_params: params } = value;
  if (typeof code !== 'string' || typeof status !== 'number' || typeof title !== 'string') return undefined;
  const problem: ProblemDocument = { code, status, title };
  if (Array.isArray(params)) {
    problem.invalid_params = params
      .filter((p): p is InvalidParam => isObject(p) && typeof p.name === 'string' && typeof p.code === 'string')
      .map(({ name, code }) => ({ name, code }));
  }
  return problem;
}

export class ApiError extends Error {
  readonly status: number;
  readonly problem: ProblemDocument | undefined;

  constructor(status: number, problem?: ProblemDocument) {
    super(problem ? problem.code : `http_${status}`);
    this.name = 'ApiError';
    this.status = status;
    this.problem = problem;
  }
}

export function classifyError(failure: unknown): { status: number; codes: string[] } {
  if (!(failure instanceof ApiError)) return { status: 0, codes: [] };
  const problem = failure.problem;
  if (!problem) return { status: failure.status, codes: [] };
  return { status: failure.status, codes: [problem.code, ...(problem.invalid_params ?? []).map((p) => p.code)] };
}

export function invalidFieldNames(failure: unknown): string[] {
  if (!(failure instanceof ApiError) || !failure.problem) return [];
  return (failure.problem.invalid_params ?? []).map((p) => p.name);
}
