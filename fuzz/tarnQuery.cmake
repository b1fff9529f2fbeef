# Tarn query parsing and execution.
qarsen_fuzz(tarnQuery)
