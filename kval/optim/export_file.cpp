#include "optim/export_file.h"

#include "optim/export_names.h"

#include <interfaces/highs_c_api.h>

#include <cctype>
#include <cstdio>
#include <optional>

namespace kval::optim {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The extension HiGHS's writers go by: what follows the path's last '.',
// in any case.
std::string extension(const std::string &path) {
    size_t dot = path.find_last_of('.');
    return dot == std::string::npos ? std::string() : lower(std::string_view(path).substr(dot + 1));
}

// The options text: words "lp" or "mps" (any case), separated by blanks or
// commas; nothing else is taken.
bool parse_options(std::string_view options, std::optional<FileFormat> &format) {
    size_t i = 0;
    while (i < options.size()) {
        if (options[i] == ' ' || options[i] == '\t' || options[i] == ',') {
            ++i;
            continue;
        }
        size_t end = options.find_first_of(" \t,", i);
        if (end == std::string_view::npos) end = options.size();
        std::string word = lower(options.substr(i, end - i));
        FileFormat named;
        if (word == "lp") named = FileFormat::Lp;
        else if (word == "mps") named = FileFormat::Mps;
        else return false;
        if (format && *format != named) return false;
        format = named;
        i = end;
    }
    return true;
}

// Whether the file can be made: HiGHS's LP writer does not check the file
// it opens (a missing directory crashes it), so the file is made first.
bool writable(const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::fclose(file);
    return true;
}

bool pass_column_names(void *h, const ColumnNames &names, FileFormat format) {
    ExportNamer namer(format, 'c');
    std::string model_name;
    for (size_t i = 0; i < names.size(); ++i) {
        names.name(i, model_name);
        const std::string &name = namer.name(model_name, static_cast<int32_t>(i));
        if (Highs_passColName(h, static_cast<HighsInt>(i), name.c_str()) == kHighsStatusError) return false;
    }
    return true;
}

bool pass_row_names(void *h, const NameList &names, FileFormat format) {
    ExportNamer namer(format, 'r');
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = namer.name(names[i], static_cast<int32_t>(i));
        if (Highs_passRowName(h, static_cast<HighsInt>(i), name.c_str()) == kHighsStatusError) return false;
    }
    return true;
}

}  // namespace

ExportResult export_problem(const ProblemView &problem, const ColumnNames &column_names, const NameList &row_names,
                            std::string_view options, const std::string &path) noexcept {
    try {
        std::optional<FileFormat> format;
        if (!parse_options(options, format)) return ExportResult::BadOptions;
        std::string ext = extension(path);
        if (!format) format = ext == "lp" ? FileFormat::Lp : FileFormat::Mps;
        const char *wanted = *format == FileFormat::Lp ? "lp" : "mps";

        HighsHandle highs;
        if (!highs) return ExportResult::CannotWrite;
        void *h = highs.get();
        Highs_setBoolOptionValue(h, "output_flag", 0);
        if (pass_problem(h, problem, PassForm::AsStated) != PassResult::Ok) return ExportResult::CannotWrite;
        if (!pass_column_names(h, column_names, *format) || !pass_row_names(h, row_names, *format))
            return ExportResult::CannotWrite;

        // The writers choose the format by the name's extension. When the
        // path's own extension names another format, the file is written
        // beside it under a name with the right extension and renamed to
        // the path.
        if (ext == wanted)
            return writable(path) && Highs_writeModel(h, path.c_str()) != kHighsStatusError ? ExportResult::Ok
                                                                                             : ExportResult::CannotWrite;
        std::string beside = path + ".part." + wanted;
        if (!writable(beside)) return ExportResult::CannotWrite;
        if (Highs_writeModel(h, beside.c_str()) == kHighsStatusError || std::rename(beside.c_str(), path.c_str()) != 0) {
            std::remove(beside.c_str());
            return ExportResult::CannotWrite;
        }
        return ExportResult::Ok;
    } catch (...) {
        return ExportResult::CannotWrite;
    }
}

}  // namespace kval::optim
