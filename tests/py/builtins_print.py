# print's options, and __repl_print__, which the console uses for expression
# statements.
import builtins

print(1, 2, sep='-', end='!\n')
print('a', 'b', sep='')
print('no newline', end='')
print(' then more')
print()
print(None, True, [1, 'x'], sep=None, end=None)
print('flushed', flush=True)
print(*range(4), sep=', ')

# Any stream can take the text.
import io
s = io.StringIO()
print(1, 2, sep='-', end='!', file=s)
print('line', file=s, flush=True)
print(repr(s.getvalue()))

__repl_print__(None)
__repl_print__('text')
__repl_print__([1, 2])
print(builtins._)
__repl_print__(None)
print(builtins._, _)

for call in (lambda: print(file=5), lambda: print('x', sep=1), lambda: print(1, foo=2)):
    try:
        call()
    except Exception as e:
        print(type(e).__name__, e)
