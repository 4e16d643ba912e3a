// Status derivation of an imported cell from the remote cell's files: the
// macro flag and mask names of its layout "is_macro" and the presence of a
// circuit "devmod".
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "quenlit.h"

DmCellStatus status_record;

namespace {

std::string mask_list;  // the mask text status_record points to

// Reads the flag and the word of mask names; false on a read error or when
// the word does not fit the word buffer.
bool read_macro_line(FILE *fp, int &flag, std::string &word) {
    if (std::fscanf(fp, "%d", &flag) != 1) return !std::ferror(fp);
    char buf[line_buffer_size];
    if (std::fscanf(fp, "%1553s", buf) != 1) return !std::ferror(fp);
    int next = std::fgetc(fp);
    if (next != EOF && !std::isspace(next)) return false;
    word = buf;
    return true;
}

// The mask numbers of the '+'-separated names of word, as " %d" each in
// increasing order; unknown names are reported and passed over.
std::string mask_numbers(const std::string &word, const std::string &macro_path) {
    std::vector<char> flagged(static_cast<std::size_t>(process->nomasks), 0);
    std::size_t start = 0;
    while (start <= word.size()) {
        std::size_t end = word.find('+', start);
        if (end == std::string::npos) end = word.size();
        std::string piece = word.substr(start, end - start);
        if (!piece.empty()) {
            int mask = 0;
            while (mask < process->nomasks && piece != process->mask_name[mask]) ++mask;
            if (mask < process->nomasks)
                flagged[static_cast<std::size_t>(mask)] = 1;
            else
                message("warning: skipping mask '%s' in '%s'\n", piece.c_str(), macro_path.c_str());
        }
        start = end + 1;
    }
    std::string text;
    for (int mask = 0; mask < process->nomasks; ++mask)
        if (flagged[static_cast<std::size_t>(mask)]) text += " " + std::to_string(mask);
    return text;
}

}  // namespace

void status_from_remote_files(const char *remote_name) {
    const std::string base(library_project->projpath);
    const std::string macro_path = base + "/layout/" + remote_name + "/is_macro";
    int flag = 0;
    std::string word;
    struct stat st;
    if (stat(macro_path.c_str(), &st) == 0) {
        FileHandle fp(std::fopen(macro_path.c_str(), "r"));
        if (!fp || !read_macro_line(fp.get(), flag, word)) {
            message("warning: can't read '%s'\n", macro_path.c_str());
            flag = 0;
            word.clear();
        }
    }
    if (flag != 0) {
        status_record.celltype = 2;
        if (!word.empty()) {
            mask_list = mask_numbers(word, macro_path);
            status_record.interfacetype = 3;
            status_record.masks = mask_list.data();
        }
    }
    const std::string devmod_path = base + "/circuit/" + remote_name + "/devmod";
    if (stat(devmod_path.c_str(), &st) == 0) status_record.celltype = 3;
}
