"""The report of a run: one self-contained HTML page (a page per pair in a
run of many) gathered from the run's folder and rendered from templates."""
