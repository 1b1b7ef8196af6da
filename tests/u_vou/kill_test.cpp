// A posting killed at random moments leaves books that open, hold every line
// written before the kill intact, and whose indexes agree with their tables.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fixture.h"
#include "platform/rdd/index.h"
#include "platform/rdd/table.h"
#include "platform/rdd/workarea.h"

namespace testing_u_vou {

namespace {

namespace fs = std::filesystem;

// Runs the posting in a separate program, kills it partway, and checks the books it leaves behind.
class KilledPosting : public StartDir {
protected:
    // The rows: voucher number i + 1 and a description naming it; every
    // third row a new party.
    std::vector<SheetRow> rows(int n)
    {
        std::vector<SheetRow> out;
        for (int i = 0; i < n; ++i) {
            SheetRow r(37, Empty{});
            r[0] = std::string("05");
            // Voucher numbers cycle through 1 to 9999, so none reaches 10000, a value import_test
            // shows is too wide. Days run 1 to 28 and months 1 to 12, so every date is valid.
            r[1] = double(1 + i % 9999);
            r[2] = DateCell{2014, 1 + i % 12, 1 + i % 28};
            r[3] = std::string("601101");
            r[4] = 10.0 + i;
            // Rows whose index is a multiple of 3 (0, 3, 6, …) name a new party, "K0", "K3" and so
            // on; the rest name the same known party.
            r[12] = i % 3 ? std::string("20100001000") : "K" + std::to_string(i);
            r[16] = "Linea " + std::to_string(i);
            r[30] = "Parte " + std::to_string(i);
            out.push_back(r);
        }
        return out;
    }

    // The fork and exec start the posting program on dir_, with _exit(127) if exec fails. The
    // elapsed milliseconds become the range from which kill moments are drawn.
    double runOnce()
    {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            execl(POST_CHILD, POST_CHILD, dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }

    // Opening each table with its index driver, exclusively, shows the books still open. Record
    // linesBefore + 1 + i must belong to row i: its GLOSA is either blank or "Linea i", so record
    // linesBefore + 3 must read "Linea 2".
    void verify(uint32_t linesBefore, const std::string& context)
    {
        auto vou = rdd::Table::open("emp01/qzd_vou.dbf", {rdd::Driver::DbfCdx, rdd::ShareMode::Exclusive,
                                                          rdd::AccessMode::ReadWrite});
        ASSERT_TRUE(vou) << context;
        const uint32_t n = vou->recCount();
        ASSERT_GE(n, linesBefore) << context;
        for (uint32_t rec = linesBefore + 1; rec <= n; ++rec) {
            ASSERT_TRUE(vou->goTo(rec));
            const int i = static_cast<int>(rec - linesBefore - 1);
            // A line appended before the kill may not have all its fields yet,
            // but whatever it holds is its own row's.
            const std::string glosa = text(vou->fieldGet("GLOSA"));
            if (glosa != std::string(30, ' ')) {
                // Trailing blanks are trimmed before the comparison; an all-blank GLOSA never
                // reaches this line.
                EXPECT_EQ(glosa.substr(0, glosa.find_last_not_of(' ') + 1), "Linea " + std::to_string(i))
                    << context << " record " << rec;
            }
        }
        vou->close();
        auto pc = rdd::Table::open("emp01/qzd_pc.dbf", {rdd::Driver::DbfCdx, rdd::ShareMode::Exclusive,
                                                        rdd::AccessMode::ReadWrite});
        ASSERT_TRUE(pc) << context;
        pc->close();
        // Each table is reopened with the plain driver, without its index, so that checkIntegrity
        // can compare the .cdx against the records on its own.
        for (const char* name : {"emp01/qzd_vou", "emp01/qzd_pc"}) {
            auto t = rdd::Table::open(std::string(name) + ".dbf",
                                      {rdd::Driver::Dbf, rdd::ShareMode::Exclusive, rdd::AccessMode::ReadOnly});
            ASSERT_TRUE(t);
            rdd::IntegrityReport report;
            ASSERT_TRUE(rdd::checkIntegrity(std::string(name) + ".cdx", *t, report)) << context;
            EXPECT_TRUE(report.ok()) << context << " " << name;
            for (const auto& tag : report.tags)
                for (const auto& p : tag.problems) ADD_FAILURE() << context << " " << name << " " << tag.name << ": " << p;
        }
    }
};

TEST_F(KilledPosting, BooksStayWholeAfterSigkill)
{
    // The untouched books are copied once, so each kill can start again from the same state.
    writeWorkbook(rows(1500));
    const fs::path books = fs::path(dir_) / "emp01";
    const fs::path pristine = fs::path(dir_) / "pristine";
    fs::copy(books, pristine);
    uint32_t linesBefore = 0;
    {
        // The block ends this handle before the child program opens the books.
        auto vou = rdd::Table::open("emp01/qzd_vou.dbf", {});
        linesBefore = vou->recCount();
    }
    const double full = runOnce();
    // A run that is never killed must pass the same checks. It also changes the books, which is
    // why each pass restores the copy first.
    verify(linesBefore, "complete run");

    // A fixed seed repeats the same sequence of draws; the kill moments then scale with the
    // measured duration.
    std::mt19937 random(20261216);
    std::uniform_real_distribution<double> moment(0.0, full);
    for (int k = 0; k < 20; ++k) {
        fs::remove_all(books);
        fs::copy(pristine, books);
        const int killAtMs = static_cast<int>(moment(random));
        pid_t pid = fork();
        if (pid == 0) {
            execl(POST_CHILD, POST_CHILD, dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(killAtMs));
        // SIGKILL cannot be caught, so the child gets no chance to close or flush anything.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        verify(linesBefore, "kill " + std::to_string(k) + " at " + std::to_string(killAtMs) + " ms");
    }
}

}  // namespace

}  // namespace testing_u_vou
