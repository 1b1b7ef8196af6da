// dbfcheck: checks the structural compound index of a table against the
// table's records, or rebuilds it.
//
//   dbfcheck TABLE.dbf            exit 0 when every tag agrees, 1 otherwise
//   dbfcheck --rebuild TABLE.dbf  rebuilds every tag, then checks
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rdd/cdx/dbf_source.h"
#include "platform/rdd/index.h"

namespace {

int usage()
{
    // Exit code 2 sets wrong usage apart from 1, which is returned when the table or its index
    // fails.
    std::fprintf(stderr, "usage: dbfcheck [--rebuild] TABLE.dbf\n");
    return 2;
}

int check(const std::string& cdx, rdd::RecordSource& table)
{
    rdd::IntegrityReport report;
    // A failing status means the check could not run at all, so none of the report is printed and
    // the tool exits 1.
    rdd::Status s = rdd::checkIntegrity(cdx, table, report);
    if (!s) {
        std::fprintf(stderr, "dbfcheck: %s\n", s.message().c_str());
        return 1;
    }
    if (report.marked)
        std::printf("%s: a session that wrote it did not end; the next open for writing rebuilds it\n", cdx.c_str());
    for (const std::string& p : report.fileProblems) std::printf("%s: %s\n", cdx.c_str(), p.c_str());
    for (const rdd::TagReport& t : report.tags) {
        if (t.problems.empty()) {
            // entries is the count found in the tag, and expected is the count the table gives.
            std::printf("%-10s ok, %u entries\n", t.name.c_str(), t.entries);
        } else {
            std::printf("%-10s FAILED, %u entries (table: %u)\n", t.name.c_str(), t.entries, t.expected);
            for (const std::string& p : t.problems) std::printf("    %s\n", p.c_str());
        }
        if (!t.refusal.empty()) std::printf("    not kept by this engine: %s\n", t.refusal.c_str());
    }
    // Collects only the names of tags with problems, comma separated, e.g. "CUENTA, RUT". When no
    // tag has problems the list stays empty and the message ends after the index name.
    if (!report.ok()) {
        std::string failing;
        for (const rdd::TagReport& t : report.tags)
            if (!t.problems.empty()) failing += (failing.empty() ? "" : ", ") + t.name;
        std::fprintf(stderr, "dbfcheck: %s disagrees with its table%s%s\n", cdx.c_str(), failing.empty() ? "" : ": ",
                     failing.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool rebuild = false;
    std::string table;
    // The flag may stand anywhere among the arguments. Any other argument starting with a dash, or
    // a second table name, leads to usage.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rebuild") == 0) rebuild = true;
        else if (argv[i][0] == '-') return usage();
        else if (table.empty()) table = argv[i];
        else return usage();
    }
    if (table.empty()) return usage();
    std::unique_ptr<rdd::cdx::DbfSource> source;
    rdd::Status s = rdd::cdx::DbfSource::open(table, source);
    if (!s) {
        std::fprintf(stderr, "dbfcheck: %s\n", s.message().c_str());
        return 1;
    }
    std::string cdx = rdd::cdx::structuralIndexPath(table);
    if (cdx.empty()) {
        std::fprintf(stderr, "dbfcheck: %s has no structural index\n", table.c_str());
        return 1;
    }
    if (rebuild) {
        // The rebuilt index is then checked like any other, so a rebuild that leaves disagreements
        // still exits 1.
        if (!(s = rdd::rebuildCdx(cdx, *source))) {
            std::fprintf(stderr, "dbfcheck: %s\n", s.message().c_str());
            return 1;
        }
        std::printf("%s rebuilt\n", cdx.c_str());
    }
    return check(cdx, *source);
}
