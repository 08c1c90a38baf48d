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

/** Recognised by its members alone, whatever the media type of the answer. */
export function isProblemDocument(value: unknown): value is ProblemDocument {
  if (!isObject(value)) return false;
  if (typeof value.code !== 'string' || typeof value.status !== 'number' || typeof value.title !== 'string') {
    return false;
  }
  if (value.invalid_params === undefined) return true;
  return (
    Array.isArray(value.invalid_params) &&
    value.invalid_params.every((p) => isObject(p) && typeof p.name === 'string' && typeof p.code === 'string')
  );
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
