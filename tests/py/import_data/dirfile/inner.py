kind = 'never'
