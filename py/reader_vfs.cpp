// Sources over files of the virtual filesystem. Kept apart from the rest of the
// readers so that only programs that open files need the filesystem linked in.
#include "py/lexer.h"
#include "py/reader.h"

void tav_reader_new_file(tav_reader_t *reader, qstr filename) {
    tav_reader_new_file_ops(reader, filename, &tav_vfs_reader_ops);
}

tav_lexer_t *tav_lexer_new_from_file(qstr filename) {
    tav_reader_t reader;
    tav_reader_new_file(&reader, filename);
    return tav_lexer_new(filename, reader);
}
