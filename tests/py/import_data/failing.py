import builtins
builtins.failing_runs = getattr(builtins, 'failing_runs', 0) + 1
raise RuntimeError('failing.py gives up')
