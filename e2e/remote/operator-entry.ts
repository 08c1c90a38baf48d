// What the pages of the agent tests run (global VdOperator): the minimal
// operator and the sign-in it needs.
export { OperatorSession } from './operator';
