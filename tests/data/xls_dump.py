#!/usr/bin/python3
# Reads an Excel 97 workbook with xlrd (an independent reader) and prints what the tests compare as JSON:
# the sheet names, every cell of the first sheet (row, column, xlrd cell type, value) and its merged areas
# (first row, last row, first column, last column; inclusive).
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1], formatting_info=True, ragged_rows=True)
sheet = book.sheet_by_index(0)


def cells_of(s):
    return [[r, c, s.cell_type(r, c), s.cell_value(r, c)]
            for r in range(s.nrows) for c in range(s.row_len(r))
            if s.cell_type(r, c) != xlrd.XL_CELL_EMPTY]


cells = cells_of(sheet)
merges = [[rlo, rhi - 1, clo, chi - 1] for (rlo, rhi, clo, chi) in sheet.merged_cells]
print(json.dumps({"sheets": book.sheet_names(), "cells": cells, "merges": merges,
                  "sheets_cells": [cells_of(s) for s in book.sheets()]}))
