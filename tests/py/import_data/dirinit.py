kind = 'file'
