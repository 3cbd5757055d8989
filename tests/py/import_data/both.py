# Beside both.tvx: the source file is chosen.
origin = 'source'
