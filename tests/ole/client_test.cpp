// The automation client: the registry of servers, calls by member name and
// the run-time errors a failing create or call raises.
#include <gtest/gtest.h>

#include "ole_test_util.h"
#include "platform/ole/automation.h"

using namespace ole;
using oletest::ErrorTrap;

namespace {

// A server object with one property and one method, which records the
// names it was called by and can be told to fail.
class FakeObject : public Dispatch {
public:
    // Every member name invoked, upper-cased, in call order.
    std::vector<std::string> calls;
    // What a get of PROP returns until a put replaces it.
    Variant stored = Variant(7);
    InvokeResult next;  // the result of the next call of FAIL

    // Names are upper-cased before matching, so any spelling reaches the same member; that is also
    // what is recorded in calls.
    InvokeResult invoke(std::string_view member, InvokeKind kind, const Args& args, Variant& result) override {
        std::string m(member);
        for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        calls.push_back(m);
        if (m == "PROP") {
            // A put stores the first argument, and any other kind returns the stored value.
            // args.at throws when no argument is given.
            if (kind == InvokeKind::Put) stored = args.at(0);
            else result = stored;
            return InvokeResult::ok();
        }
        // A put of ADD is not matched here and falls through to DISP_E_MEMBERNOTFOUND.
        if (m == "ADD" && kind != InvokeKind::Put) {
            result = Variant(args.at(0).integer() + args.at(1).integer());
            return InvokeResult::ok();
        }
        if (m == "ECHO") {  // the arguments back, as an array
            // The array gets the call's arguments pushed in their order, so tests can check that
            // count and order survived the call.
            VariantArray a{1, static_cast<int>(args.size()), {}};
            for (const Variant& v : args) a.items.push_back(v);
            result = Variant(std::move(a));
            return InvokeResult::ok();
        }
        if (m == "FAIL") return next;
        // Any other name reports DISP_E_MEMBERNOTFOUND, which the client turns into its "No
        // exported ..." errors.
        return InvokeResult::fail(hr::DISP_E_MEMBERNOTFOUND);
    }
};

// Each test gets a fresh FakeObject and a trap that captures the errors the client raises.
struct ClientTest : ::testing::Test {
    std::shared_ptr<FakeObject> fake = std::make_shared<FakeObject>();
    ErrorTrap trap;
    void SetUp() override {
        // The factory hands out the fixture's own object, so tests can inspect its calls.
        // Returning 0 signals success.
        registerServer("Fake.Server", [obj = fake](std::shared_ptr<Dispatch>& out) {
            out = obj;
            return 0;
        });
    }
    // Unregistering keeps the fake server from reaching tests outside this fixture.
    void TearDown() override { unregisterServer("Fake.Server"); }
};

TEST_F(ClientTest, CreateAndCallsMatchNamesWithoutRegardToCase) {
    // The registered name is "Fake.Server"; this mixed spelling must still find it.
    OleAuto o = OleAuto::create("fake.SERVER");
    ASSERT_FALSE(o.isNull());
    EXPECT_EQ(o.get("Prop").integer(), 7);
    o.put("PROP", Variant("abc"));
    EXPECT_EQ(o.get("prop").text(), "abc");
    EXPECT_EQ(o.call("ADD", {2, 40}).integer(), 42);
    // Three PROP calls (get, put, get), then ADD, all recorded upper-cased whatever spelling the
    // client used.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"PROP", "PROP", "PROP", "ADD"}));
}

TEST_F(ClientTest, ArgumentsArriveWholeAndInOrderHoweverMany) {
    // Up to three arguments are kept in the call's own object, more on the
    // heap; copies and moves of either keep every value.
    OleAuto o = OleAuto::create("Fake.Server");
    // Forty characters is longer than common short-string buffers, so these texts live on the heap
    // and must survive the copies and moves.
    const std::string longText(40, 'x');
    const std::vector<Variant> pool = {Variant(1), Variant(longText), Variant(2.5), Variant("ab"),
                                       Variant(true), Variant(longText + "y"), Variant::null()};
    // n runs from 0 to 7, crossing the three-argument limit kept inside the object.
    for (size_t n = 0; n <= pool.size(); ++n) {
        SCOPED_TRACE(n);
        Args args;
        for (size_t i = 0; i < n; ++i) args.push_back(pool[i]);
        const Args copied = args;
        Args moved = std::move(args);
        // The moved-from Args must be left empty, in either storage.
        EXPECT_TRUE(args.empty());
        // Starts with two other values, so the assignment must replace them whatever the sizes on
        // either side.
        Args assigned = {Variant("old"), Variant(longText)};
        assigned = copied;
        // The copy, the move target and the assigned object must each echo back exactly the n
        // values of pool, in order.
        for (const Args* a : {&copied, static_cast<const Args*>(&moved), static_cast<const Args*>(&assigned)}) {
            Variant back = o.call("ECHO", *a);
            ASSERT_TRUE(back.array());
            ASSERT_EQ(back.array()->items.size(), n);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(back.array()->items[i], pool[i]) << i;
        }
        // Move assignment between two Args of the same size must keep the count and the last
        // value.
        moved = std::move(assigned);
        ASSERT_EQ(moved.size(), n);
        if (n > 0) {
            EXPECT_EQ(moved[n - 1], pool[n - 1]);
        }
    }
    // A braced list of four arguments goes past the in-object limit; its long text must still
    // arrive whole at index 1.
    EXPECT_EQ(o.call("ECHO", {Variant(1), Variant(longText), Variant(3), Variant(4)}).array()->items[1],
              Variant(longText));
}

TEST_F(ClientTest, CreateWithoutServerRaisesTOleAuto) {
    // trap.run returns the raised error, if any, instead of letting it end the program.
    auto e = trap.run([] { OleAuto::create("excel.application.missing"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subsystem, "TOleAuto");
    EXPECT_EQ(e->genCode, 1001);
    EXPECT_EQ(e->subCode, -1);
    EXPECT_EQ(e->severity, xbase::Severity::Error);
    // The description is the name of the failure code that create got.
    EXPECT_EQ(e->description, "CO_E_CLASSSTRING");
    EXPECT_FALSE(e->canRetry);
    EXPECT_FALSE(e->canDefault);
    // errorLine shows "Error", subsystem and subCode, two spaces, then the description.
    EXPECT_EQ(xbase::errorLine(*e), "Error TOleAuto/-1  CO_E_CLASSSTRING");
}

TEST_F(ClientTest, ServerThatCannotStartGivesItsFailureName) {
    struct Row { const char* name; int32_t code; const char* description; };
    const Row rows[] = {
        {"not registered class", hr::REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {"out of memory", hr::E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {"server start failure", hr::CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
        {"a code without name", static_cast<int32_t>(0x8BADF00Du), "0x8badf00d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Registering the same name again replaces the previous factory. It leaves out untouched
        // and returns the row's failure code.
        registerServer("Broken.Server", [code = row.code](std::shared_ptr<Dispatch>&) { return code; });
        auto e = trap.run([] { OleAuto::create("Broken.Server"); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->subsystem, "TOleAuto");
        // A code with no known name is shown as lower-case hex.
        EXPECT_EQ(e->description, row.description);
    }
    unregisterServer("Broken.Server");
}

TEST_F(ClientTest, UnknownMembers) {
    OleAuto o = OleAuto::create("Fake.Server");
    auto e = trap.run([&] { o.get("NOSUCH"); });
    ASSERT_TRUE(e);
    // A get of an unknown member gives WINOLE 1009, general code 13, with the member name as the
    // operation.
    EXPECT_EQ(e->subsystem, "WINOLE");
    EXPECT_EQ(e->subCode, 1009);
    EXPECT_EQ(e->genCode, 13);
    EXPECT_EQ(e->description, "No exported method");
    EXPECT_EQ(e->operation, "NOSUCH");
    EXPECT_EQ(e->osCode, static_cast<int32_t>(0x80020003u));
    // With an OS code present, errorLine starts with it in signed decimal (0x80020003 as int32 is
    // -2147352573) and ends with ": " and the operation.
    EXPECT_EQ(xbase::errorLine(*e), "(DOS Error -2147352573) WINOLE/1009  No exported method: NOSUCH");

    // A method call of an unknown member fails the same way as a get.
    e = trap.run([&] { o.call("NOSUCH"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1009);

    // A put of an unknown member gets its own codes: 1008, general code 16, "No exported
    // variable".
    e = trap.run([&] { o.put("NOSUCH", Variant(1)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1008);
    EXPECT_EQ(e->genCode, 16);
    EXPECT_EQ(e->description, "No exported variable");
    EXPECT_EQ(e->operation, "NOSUCH");
}

TEST_F(ClientTest, FailedCallsAndServerExceptions) {
    OleAuto o = OleAuto::create("Fake.Server");
    // A type mismatch from the server becomes 1007 "Argument error", with the server's code as
    // osCode and no file name.
    fake->next = InvokeResult::fail(hr::DISP_E_TYPEMISMATCH);
    auto e = trap.run([&] { o.call("FAIL"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_EQ(e->genCode, 1);
    EXPECT_EQ(e->description, "Argument error");
    EXPECT_EQ(e->osCode, static_cast<int32_t>(0x80020005u));
    EXPECT_EQ(e->fileName, "");

    // A server exception shows its text with its code in hex, puts its source in fileName, and
    // carries 0x80020009 as osCode.
    fake->next = InvokeResult::raise("Cannot open", "The Server");
    e = trap.run([&] { o.get("FAIL"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_EQ(e->description, "Cannot open (0x800A03EC)");
    EXPECT_EQ(e->fileName, "The Server");
    EXPECT_EQ(e->osCode, static_cast<int32_t>(0x80020009u));
    EXPECT_EQ(xbase::errorLine(*e), "(DOS Error -2147352567) WINOLE/1007  Cannot open (0x800A03EC): The Server");

    // An exception with a short code shows it in decimal.
    fake->next = InvokeResult::raise("Short", "S");
    // With a nonzero wCode, the description shows that short code in decimal instead.
    fake->next.exception.wCode = 1004;
    e = trap.run([&] { o.call("FAIL"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description, "Short (1004)");
}

TEST_F(ClientTest, FailedPutIs1006WithUnderscoredOperation) {
    struct PutFails : Dispatch {
        InvokeResult invoke(std::string_view, InvokeKind, const Args&, Variant&) override {
            return InvokeResult::fail(hr::DISP_E_TYPEMISMATCH);
        }
    };
    // An OleAuto can wrap a Dispatch directly, without the server registry.
    OleAuto o(std::make_shared<PutFails>());
    auto e = trap.run([&] { o.put("VALUE", Variant(1)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1006);
    EXPECT_EQ(e->genCode, 1);
    // A failed put is 1006, and its operation is the member name prefixed with "_".
    EXPECT_EQ(e->operation, "_VALUE");
    EXPECT_EQ(e->description, "Argument error");
}

TEST_F(ClientTest, CallOnNullObjectIsAnError) {
    // A default-constructed OleAuto holds no object; any call on it raises 1007 with E_POINTER.
    OleAuto o;
    auto e = trap.run([&] { o.get("ANY"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->subCode, 1007);
    EXPECT_EQ(e->osCode, hr::E_POINTER);
}

// Without a scripted handler the plain handler ends the program with exit
// code 1 and the error line on standard error.
TEST(ClientDeathTest, MissingServerEndsTheProgram) {
    // Removed first, so create is sure to fail in the child process.
    unregisterServer("Excel.Application");
    EXPECT_EXIT(
        {
            xbase::setErrorHandler(nullptr);
            OleAuto::create("excel.application");
        },
        ::testing::ExitedWithCode(1), "TOleAuto/-1  CO_E_CLASSSTRING");
}

TEST(VariantTest, TextConversionFromUtf8) {
    // A character of code page 437 becomes its byte, another one below 256
    // the byte of its code, anything else "?".
    EXPECT_EQ(Variant::textFromUtf8("a\xC3\xB1").text(), "a\xA4");       // ñ
    // Õ (U+00D5) has no code page 437 byte, so it becomes byte 0xD5, its own code.
    EXPECT_EQ(Variant::textFromUtf8("\xC3\x95").text(), "\xD5");          // Õ (not in 437)
    EXPECT_EQ(Variant::textFromUtf8("\xE2\x82\xAC").text(), "?");         // €
    // The "?" that replaces € comes back as a plain "?" in UTF-8.
    EXPECT_EQ(Variant::textFromUtf8("\xE2\x82\xAC").textToUtf8(), "?");
}

TEST(VariantTest, KindsAndAccessors) {
    EXPECT_TRUE(Variant().isEmpty());
    // A null variant also counts as empty.
    EXPECT_TRUE(Variant::null().isEmpty());
    // An error variant reads as a number equal to its code.
    EXPECT_TRUE(Variant::error(-2146826281).isNumber());
    EXPECT_EQ(Variant::error(-2146826281).number(), -2146826281.0);
    // 3.5 read as an integer gives 3.
    EXPECT_EQ(Variant(3.5).integer(), 3);
    // An integer variant becomes a double value.
    EXPECT_TRUE(std::holds_alternative<double>(Variant(5).toValue()));
    // An array variant converts to nil.
    EXPECT_TRUE(xbase::isNil(Variant(VariantArray{}).toValue()));
}

}  // namespace
