import type { ComponentChildren } from 'preact';

export interface Column<Row> {
  key: string;
  header: ComponentChildren;
  render: (row: Row) => ComponentChildren;
  rowHeader?: boolean;
}

interface Props<Row> {
  caption: ComponentChildren;
  columns: readonly Column<Row>[];
  rows: readonly Row[];
  rowKey: (row: Row) => string;
  empty?: ComponentChildren;
  /**
   * The table and its row headers can take the focus (never by Tab), for a
   * screen that moves the focus to a row when the control that held it goes.
   */
  focusable?: boolean;
}

export function DataTable<Row>({
  caption,
  columns,
  rows,
  rowKey,
  empty,
  focusable = false,
}: Props<Row>) {
  const focus = focusable ? -1 : undefined;
  return (
    <div class="vd-table-wrap">
      <table class="vd-table" tabIndex={focus}>
        <caption>{caption}</caption>
        <thead>
          <tr>
            {columns.map((column) => (
              <th key={column.key} scope="col">
                {column.header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={columns.length} class="vd-table__empty">
                {empty ?? '—'}
              </td>
            </tr>
          ) : (
            rows.map((row) => (
              <tr key={rowKey(row)} data-key={rowKey(row)}>
                {columns.map((column) =>
                  column.rowHeader ? (
                    <th key={column.key} scope="row" tabIndex={focus}>
                      {column.render(row)}
                    </th>
                  ) : (
                    <td key={column.key}>{column.render(row)}</td>
                  ),
                )}
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}
