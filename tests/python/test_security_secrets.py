"""Secrets are never printed back: every malformed key or password argument
is refused with a message that names the argument, and no part of the
secret shows in any text (stderr, exception text and notes, .messages, the
test-control record). Special files in place of secret files fail at once;
"mem:&0x..." names are never trusted as pointers."""

import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _vordapy as vp
import vordapy
from test_security import SOURCE, VORDAC, VORDAC_ENV


@pytest.fixture
def alice(tmp_path):
    """(secret key file, public key file, the seed's 64 hex digits)."""
    secret, public = tmp_path / "alice.key", tmp_path / "alice.pub"
    subprocess.run([VORDAC, "keygen", "-n", "alice", secret, public], check=True, capture_output=True,
                   env=VORDAC_ENV)
    return secret, public, secret.read_text().split()[1]


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "m.vd"
    path.write_text(SOURCE)
    return path


def pieces(secret):
    """Every run of 8 characters of the secret, in both cases: no part of it
    may show."""
    return {secret[i:i + 8].lower() for i in range(len(secret) - 7)} | \
        {secret[i:i + 8].upper() for i in range(len(secret) - 7)}


def assert_hidden(secret, *texts):
    for text in texts:
        for piece in pieces(secret):
            assert piece not in text, (piece, text)


def exception_texts(error):
    return [str(error), *getattr(error, "__notes__", []), *getattr(error, "messages", [])]


# Texts given as private_key that hold the key but are no key text: each is
# taken as a file name that cannot be opened, and never quoted.
MALFORMED_KEYS = {
    "leading blank": lambda text, hexkey: "x " + text,
    "line break inside": lambda text, hexkey: "vorda-secret-key-1\n" + hexkey,
    "bare hex": lambda text, hexkey: hexkey,
    "upper case": lambda text, hexkey: text.upper(),
    "public tag": lambda text, hexkey: "vorda-public-key-1 " + hexkey,
    "short": lambda text, hexkey: text.strip()[:-1],
    "trailing word": lambda text, hexkey: text.strip() + " more",
    "protected tag": lambda text, hexkey: "vorda-protected-key-1 argon2id 3 65536 " + hexkey,
}


@pytest.mark.parametrize("form", MALFORMED_KEYS)
def test_malformed_private_key_texts_are_refused_without_echo(tmp_path, source, alice, capfd, kvaltest, form):
    secret_file, _, hexkey = alice
    given = MALFORMED_KEYS[form](secret_file.read_text(), hexkey)
    with pytest.raises(RuntimeError, match="^Error writing the output file$") as raw:
        vp.compile_model(source, tmp_path / "m.bim", private_key=given)
    err = capfd.readouterr().err
    assert "private_key" in err
    assert_hidden(hexkey, err, *exception_texts(raw.value), *(a or "" for a in kvaltest.args("KVALcompmodsec")))
    with pytest.raises(vordapy.CompileError) as packaged:
        vordapy.compile(source, tmp_path / "m.bim", private_key=given)
    assert any("private_key" in line for line in packaged.value.messages)
    assert_hidden(hexkey, capfd.readouterr().err, *exception_texts(packaged.value))
    assert not (tmp_path / "m.bim").exists()


def test_a_key_text_with_blanks_around_it_signs(tmp_path, source, alice):
    secret_file, public, _ = alice
    vp.compile_model(source, tmp_path / "m.bim", private_key="\n " + secret_file.read_text() + " \n")
    with vp.load_model(tmp_path / "m.bim", "require-signature", public_keys_file=public) as model:
        assert model.sec_status.is_signature_verified


def test_a_missing_key_file_names_the_argument(tmp_path, source, capfd):
    with pytest.raises(RuntimeError):
        vp.compile_model(source, tmp_path / "m.bim", private_key="no-such.key")
    err = capfd.readouterr().err
    assert "private_key is neither a key text nor a readable key file (No such file or directory)" in err
    assert "no-such.key" not in err


@pytest.fixture
def encrypted(tmp_path, source, alice):
    """A model signed by alice and encrypted for her and for a password."""
    secret_file, public, _ = alice
    password = tmp_path / "pw"
    password.write_text("open sesame\n")
    password.chmod(0o600)
    target = tmp_path / "sealed.bim"
    vp.compile_model(source, target, private_key=secret_file, password_file=password, public_keys_file=public)
    return target


@pytest.mark.parametrize("argument", ["password_file", "private_key_file"])
@pytest.mark.parametrize("form", ["bare hex", "upper case", "leading blank"])
def test_secrets_given_as_load_file_names_are_never_quoted(encrypted, alice, capfd, kvaltest, argument, form):
    secret_file, _, hexkey = alice
    given = MALFORMED_KEYS[form](secret_file.read_text(), hexkey)
    with pytest.raises(RuntimeError) as raw:
        vp.load_model(encrypted, **{argument: given})
    with pytest.raises(RuntimeError) as packaged:
        vordapy.load(encrypted, **{argument: given})
    err = capfd.readouterr().err
    assert argument in err
    assert_hidden(hexkey, err, *exception_texts(raw.value), *exception_texts(packaged.value),
                  *(a or "" for a in kvaltest.args("KVALloadmodsec")))


@pytest.mark.parametrize("form", ["bare hex", "upper case", "leading blank", "key text"])
def test_a_secret_key_given_as_load_flags_is_never_quoted(encrypted, alice, capfd, kvaltest, form):
    """load_model(bim, key_text): the key lands in the place of the flags."""
    secret_file, _, hexkey = alice
    given = secret_file.read_text() if form == "key text" else MALFORMED_KEYS[form](secret_file.read_text(), hexkey)
    with pytest.raises(RuntimeError) as raw:
        vp.load_model(encrypted, given)
    with pytest.raises(RuntimeError) as packaged:
        vordapy.load(encrypted, flags=given)
    err = capfd.readouterr().err
    assert "unknown load flags (not quoted: they look like a key)" in err
    assert_hidden(hexkey, err, *exception_texts(raw.value), *exception_texts(packaged.value),
                  *(a or "" for a in kvaltest.args("KVALloadmodsec")))


@pytest.mark.parametrize("form", ["bare hex", "public tag"])
def test_a_secret_key_given_as_compiler_options_is_never_quoted(tmp_path, source, alice, capfd, form):
    """compile_model(src, dst, key_text): the key lands in the place of the options."""
    secret_file, _, hexkey = alice
    given = MALFORMED_KEYS[form](secret_file.read_text(), hexkey)
    with pytest.raises(RuntimeError) as raw:
        vp.compile_model(source, tmp_path / "m.bim", given)
    err = capfd.readouterr().err
    assert "unknown compiler option (a word that does not begin with '-', not quoted)" in err
    assert_hidden(hexkey, err, *exception_texts(raw.value))


def test_a_secret_key_as_public_keys_is_refused_as_such(tmp_path, source, alice, capfd):
    secret_file, _, hexkey = alice
    exposed = tmp_path / "wrong.pub"
    exposed.write_text(secret_file.read_text())
    with pytest.raises(RuntimeError):
        vp.compile_model(source, tmp_path / "m.bim", public_keys_file=exposed)
    err = capfd.readouterr().err
    assert "public_keys_file, line 1: a secret key, where public keys are expected" in err
    assert_hidden(hexkey, err)


@pytest.mark.parametrize("where", ["compile", "load"])
def test_a_secret_key_text_as_public_keys_file_is_refused_as_such(tmp_path, source, alice, encrypted, capfd, kvaltest,
                                                                  where):
    secret_file, _, hexkey = alice
    with pytest.raises(RuntimeError):
        if where == "compile":
            vp.compile_model(source, tmp_path / "m.bim", public_keys_file=secret_file.read_text())
        else:
            vp.load_model(encrypted, password_file=tmp_path / "pw", public_keys_file=secret_file.read_text())
    err = capfd.readouterr().err
    assert "public_keys_file is a secret key, where the name of a public keys file is expected" in err
    assert_hidden(hexkey, err, *(a or "" for a in kvaltest.args("KVALcompmodsec" if where == "compile"
                                                                 else "KVALloadmodsec")))


@pytest.fixture
def package_trusted_keys():
    yield vordapy
    vordapy.set_trusted_keys(None)


@pytest.mark.parametrize("given", [
    lambda text, hexkey: text.strip(),          # one line without the public tag
    lambda text, hexkey: text,
    lambda text, hexkey: hexkey,
    lambda text, hexkey: text.upper().strip(),
    lambda text, hexkey: [text.strip()],
])
def test_trusted_keys_refuse_a_secret_key_without_echo(alice, package_trusted_keys, kvaltest, given):
    secret_file, _, hexkey = alice
    with pytest.raises((ValueError, OSError)) as error:
        package_trusted_keys.set_trusted_keys(given(secret_file.read_text(), hexkey))
    chained = [error.value.__cause__, error.value.__context__]
    assert_hidden(hexkey, *exception_texts(error.value), repr(error.value), *map(repr, chained),
                  *(a or "" for a in kvaltest.args("KVALsettrustedkeys")))
    assert package_trusted_keys.trusted_keys() is None


def test_trusted_keys_say_a_secret_key_is_one(alice, package_trusted_keys):
    with pytest.raises(ValueError, match="^trusted keys, line 1: a secret key, where public keys are expected"):
        package_trusted_keys.set_trusted_keys(alice[0].read_text().strip())


def test_a_missing_trusted_keys_file_names_the_argument(package_trusted_keys):
    with pytest.raises(FileNotFoundError) as error:
        package_trusted_keys.set_trusted_keys("no such file.pub")
    assert "keys is neither a public keys text nor a readable keys file" in str(error.value)
    assert "no such file" not in str(error.value) and error.value.filename is None


# ---- special files in place of secret files ----------------------------------


# A fifo in place of a file: an open of it waits for a writer, and a read
# of one that a writer holds open but never writes to waits for ever; it
# must be refused before either. The call may hold the interpreter lock
# while it waits, which no thread of the test could get past, so it runs
# in a process of its own (before the tests below, which would hang then).
FIFO_CALL = textwrap.dedent("""
    import sys
    import _vordapy as vp
    import vordapy
    fifo, source, out, bim, call = sys.argv[1:]
    calls = {
        "load password_file": lambda: vp.load_model(bim, None, fifo, None, None),
        "load private_key_file": lambda: vp.load_model(bim, None, None, fifo, None),
        "load public_keys_file": lambda: vp.load_model(bim, None, None, None, fifo),
        "compile password_file": lambda: vp.compile_model(source, out, password_file=fifo),
        "compile private_key": lambda: vp.compile_model(source, out, private_key=fifo),
        "compile public_keys_file": lambda: vp.compile_model(source, out, public_keys_file=fifo),
        "set_trusted_keys": lambda: vordapy.set_trusted_keys(fifo),
        "load bim_path": lambda: vp.load_model(fifo),
    }
    try:
        calls[call]()
    except (RuntimeError, OSError, ValueError) as error:
        print("refused:", error)
""")


@pytest.mark.parametrize("call", ["load password_file", "load private_key_file", "load public_keys_file",
                                  "compile password_file", "compile private_key", "compile public_keys_file",
                                  "set_trusted_keys", "load bim_path"])
@pytest.mark.parametrize("held", [False, True], ids=["no writer", "held open by a writer"])
def test_a_fifo_is_refused_at_once_in_a_child(tmp_path, source, encrypted, call, held):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo, 0o600)
    writer = os.open(fifo, os.O_RDWR) if held else None  # a writer, without waiting for a reader
    try:
        result = subprocess.run([sys.executable, "-c", FIFO_CALL, fifo, source, tmp_path / "out.bim", encrypted, call],
                                capture_output=True, text=True, timeout=20)
    except subprocess.TimeoutExpired:
        pytest.fail("blocked on a fifo")
    finally:
        if writer is not None:
            os.close(writer)
    assert result.stdout.startswith("refused:"), result.stdout + result.stderr
    assert not (tmp_path / "out.bim").exists()


@pytest.fixture(params=["fifo", "directory"])
def special(request, tmp_path):
    path = tmp_path / "special"
    if request.param == "fifo":
        os.mkfifo(path, 0o600)
    else:
        path.mkdir(mode=0o700)
    return path


def returns_quickly(call):
    """Runs call() in a thread; it must end within a second. A thread left
    blocked is freed by opening the fifo's other end."""
    outcome = {}

    def target():
        try:
            call()
        except BaseException as error:  # noqa: BLE001 - handed to the test
            outcome["error"] = error

    thread = threading.Thread(target=target, daemon=True)
    start = time.monotonic()
    thread.start()
    thread.join(1.0)
    elapsed = time.monotonic() - start
    return thread, elapsed, outcome.get("error")


def unblock(thread, path):
    if thread.is_alive() and path.is_fifo():
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
        thread.join(5)


@pytest.mark.parametrize("call", [
    lambda p, src, out, bim: vp.load_model(bim, None, p, None, None),
    lambda p, src, out, bim: vp.load_model(bim, None, None, p, None),
    lambda p, src, out, bim: vp.load_model(bim, None, None, None, p),
    lambda p, src, out, bim: vp.compile_model(src, out, password_file=p),
    lambda p, src, out, bim: vp.compile_model(src, out, private_key=str(p)),
    lambda p, src, out, bim: vp.compile_model(src, out, public_keys_file=p),
    lambda p, src, out, bim: vordapy.set_trusted_keys(p),
    lambda p, src, out, bim: vp.load_model(p),
], ids=["load password_file", "load private_key_file", "load public_keys_file", "compile password_file",
        "compile private_key", "compile public_keys_file", "set_trusted_keys", "load bim_path"])
def test_special_files_fail_at_once(tmp_path, source, encrypted, special, call, capfd):
    thread, elapsed, error = returns_quickly(lambda: call(special, source, tmp_path / "out.bim", encrypted))
    try:
        assert not thread.is_alive() and elapsed < 1.0, "blocked on a special file"
        assert isinstance(error, (RuntimeError, OSError, ValueError)), error
    finally:
        unblock(thread, special)
        vordapy.set_trusted_keys(None)
    assert not (tmp_path / "out.bim").exists()


def test_a_symbolic_link_to_a_secret_file_is_refused(tmp_path, source, alice, capfd):
    link = tmp_path / "link.key"
    link.symlink_to(alice[0])
    with pytest.raises(RuntimeError):
        vp.compile_model(source, tmp_path / "m.bim", private_key=link)
    assert "private_key is a symbolic link; name the file itself" in capfd.readouterr().err


# ---- mem: names ----------------------------------------------------------------

FOREIGN = textwrap.dedent("""
    import ctypes, sys
    import _vordapy as vp
    source, name = sys.argv[1], sys.argv[2]
    if name == "live":
        # The address of memory the process owns, but no record of the runtime.
        buffer = ctypes.create_string_buffer(64)
        name = "mem:&%#x" % ctypes.addressof(buffer)
        before = buffer.raw
    for attempt in (lambda: vp.compile_model(source, name), lambda: vp.load_model(name)):
        try:
            attempt()
        except RuntimeError as error:
            print("refused:", error)
    if sys.argv[2] == "live":
        assert buffer.raw == before, "the runtime wrote at a foreign address"
    print("alive")
""")

WRITER = """
param OUT = "mem:&0x1000";
public s: stream;
s := open(OUT, "w");
writeln(s, "x");
close(s);
"""


@pytest.mark.parametrize("name", ["mem:&0x1000", "mem:&0x10", "mem:&0xdeadbeef0", "live"])
def test_foreign_memory_block_names_are_refused_in_a_child(tmp_path, name):
    source = tmp_path / "m.vd"
    source.write_text(SOURCE)
    result = subprocess.run([sys.executable, "-c", FOREIGN, str(source), name], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("alive\n")
    assert result.stdout.count("refused:") == 2
    assert "no memory block at 0x" in result.stderr


def test_a_model_writing_to_a_foreign_memory_block_fails_cleanly(tmp_path):
    source = tmp_path / "w.vd"
    source.write_text(WRITER)
    script = textwrap.dedent("""
        import sys, _vordapy as vp
        model, _ = vp.execute_model(sys.argv[1])
        print(model.exec_status)
    """)
    result = subprocess.run([sys.executable, "-c", script, str(source)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "no memory block at 0x1000" in result.stderr


def test_a_keys_file_whose_name_looks_like_hex_is_read_as_a_file(tmp_path, alice, package_trusted_keys):
    _, public, _ = alice
    hashed = tmp_path / ("0123456789abcdef" * 2 + ".pub")
    hashed.write_text(public.read_text())
    package_trusted_keys.set_trusted_keys(str(hashed))
    assert package_trusted_keys.trusted_keys() == public.read_text()


def test_fingerprint_never_quotes_a_key_given_in_place_of_its_file(tmp_path, alice):
    _, _, hexkey = alice
    result = subprocess.run([VORDAC, "fingerprint", "vorda-secret-key-1 " + hexkey], capture_output=True, text=True,
                            env=VORDAC_ENV, cwd=tmp_path, timeout=60)
    assert result.returncode == 1
    assert result.stderr == "vordac: KEY_FILE is not a readable file (No such file or directory)\n"
