{ test_vekunz.pas - TVekUnzStream as a Pascal program uses it: TStringList.LoadFromStream, Read loops over every
  member, EVekUnzError with each failure's code, Free before the end silent, one stream at a time.
    test_vekunz SAMPLES_DIR WORK_DIR      prints "N passed, N failed"; exits 0 when none failed }
program test_vekunz;

{$ifdef fpc}{$mode delphi}{$endif}

uses
  Classes, SysUtils, vekunz;

var
  passed, failed: Integer;
  work: string;
  helloGz: TBytes;
  helloSize: Int64;

procedure Check(const name: string; ok: Boolean; const detail: string = '');
begin
  if ok then
    Inc(passed)
  else
  begin
    Inc(failed);
    WriteLn(StdErr, 'FAIL: ', name, ' ', detail);
  end;
end;

function Cat(const a, b: TBytes): TBytes;
begin
  Result := nil;
  SetLength(Result, Length(a) + Length(b));
  if Length(a) > 0 then
    Move(a[0], Result[0], Length(a));
  if Length(b) > 0 then
    Move(b[0], Result[Length(a)], Length(b));
end;

function Bytes(const s: AnsiString): TBytes;
begin
  Result := nil;
  SetLength(Result, Length(s));
  if Length(s) > 0 then
    Move(s[1], Result[0], Length(s));
end;

function Put(const name: string; const data: TBytes): string;
var
  f: TFileStream;
begin
  Result := IncludeTrailingPathDelimiter(work) + name;
  f := TFileStream.Create(Result, fmCreate);
  try
    if Length(data) > 0 then
      f.WriteBuffer(data[0], Length(data));
  finally
    f.Free;
  end;
end;

{ Reads the stream to its end in reads of size bytes; the bytes read, and the error that ended the reads (its
  message, '' for none; its code in code). }
function ReadAll(s: TStream; size: Integer; out code: Int32; out message: string): Int64;
var
  buf: array of Byte;
  n: Integer;
begin
  SetLength(buf, size);
  Result := 0;
  code := -1;
  message := '';
  try
    repeat
      n := s.Read(buf[0], size);
      Inc(Result, n);
    until n < size;
  except
    on E: EVekUnzError do
    begin
      Inc(Result, E.BytesRead);
      code := E.Code;
      message := E.Message;
    end;
  end;
end;

procedure Reading;
const
  sizes: array[0..2] of Int32 = (1, 7, 65536);
var
  lines: TStringList;
  s: TVekUnzStream;
  three: TBytes;
  size, code: Int32;
  got: Int64;
  message: string;
begin
  lines := TStringList.Create;
  s := TVekUnzStream.Create(Put('one.gz', helloGz));
  try
    lines.LoadFromStream(s);
    Check('TStringList.LoadFromStream', (lines.Count = 80) and (Pos('vekunz32 hands', lines[0]) = 1) and s.Verified,
      IntToStr(lines.Count));
  finally
    s.Free;
    lines.Free;
  end;
  three := Cat(Cat(helloGz, Cat(Bytes(#0#0#0#0#0#0#0), helloGz)), Cat(helloGz, Bytes(#0#0)));
  for size in sizes do
  begin
    s := TVekUnzStream.Create(Put('three.gz', three));
    got := ReadAll(s, size, code, message);
    Check('every member, zero padding skipped, reads of ' + IntToStr(size),
      (got = 3 * helloSize) and (message = '') and s.Verified and (s.Position = got), message);
    s.Free;
  end;
end;

procedure Failures;
type
  TCase = record
    name: string;
    data: TBytes;
    code: Int32;
    text: string;
  end;
var
  cases: array of TCase;
  badCrc, cut: TBytes;
  c: TCase;
  s: TVekUnzStream;
  code: Int32;
  got: Int64;
  message, path: string;
  b: Byte;

  procedure Add(const name: string; const data: TBytes; code: Int32; const text: string);
  begin
    SetLength(cases, Length(cases) + 1);
    cases[High(cases)].name := name;
    cases[High(cases)].data := data;
    cases[High(cases)].code := code;
    cases[High(cases)].text := text;
  end;

begin
  badCrc := Copy(helloGz);
  badCrc[Length(badCrc) - 8] := badCrc[Length(badCrc) - 8] xor 1;
  cut := Copy(helloGz, 0, Length(helloGz) - 30);
  Add('not gzip', Bytes('plain'), VEKUNZX_E_FORMAT, 'not a gzip or zip file');
  Add('a wrong CRC-32', badCrc, VEKUNZX_E_CRC, 'CRC-32 mismatch');
  Add('a cut file', cut, VEKUNZX_E_TRUNCATED, 'ends early');
  Add('other data', Cat(helloGz, Bytes('junk')), VEKUNZX_OK,
    'other data after the last member, at offset ' + IntToStr(Length(helloGz)));
  for c in cases do
  begin
    path := Put('bad.gz', c.data);
    s := TVekUnzStream.Create(path);
    got := ReadAll(s, 65536, code, message);
    Check(c.name + ': EVekUnzError', (code = c.code) and (Pos(path + ': ', message) = 1) and
      (Pos(c.text, message) > 0) and not s.Verified, IntToStr(code) + ' ' + message);
    if c.code = VEKUNZX_E_CRC then
      Check(c.name + ': every byte before it', got = helloSize, IntToStr(got));
    s.Free;
  end;
  s := TVekUnzStream.Create(Put('bad.gz', Cat(helloGz, Bytes('junk'))));
  ReadAll(s, 65536, code, message);
  got := -1;
  try
    s.Read(b, 1);
  except
    on E: EVekUnzError do
      got := E.Offset;
  end;
  Check('after other data the next read raises again, with its offset', got = Length(helloGz), IntToStr(got));
  s.Free;
  for path in [work + '/absent.gz', work] do
  begin
    code := 0;
    try
      TVekUnzStream.Create(path).Free;
    except
      on E: EVekUnzError do
      begin
        code := E.Code;
        message := E.Message;
        got := E.ErrorNumber;
      end;
    end;
    Check('an open of ' + path + ' raises EVekUnzError', (code = VEKUNZX_E_OPEN) and
      (Pos(path + ': cannot open: ', message) = 1) and (got <> 0), message);
  end;
end;

procedure EarlyStopAndOneStream;
var
  s, t: TVekUnzStream;
  b: Byte;
  code: Int32;
  message: string;
begin
  s := TVekUnzStream.Create(Put('one.gz', helloGz));
  s.ReadBuffer(b, 1);
  code := 0;
  try
    t := TVekUnzStream.Create(Put('one.gz', helloGz));
    t.Free;
  except
    on E: EVekUnzError do
      code := Pos('one stream per process', E.Message);
  end;
  Check('a second Create raises', code > 0);
  Check('and leaves the first alone', (ReadAll(s, 1000, code, message) = helloSize - 1) and s.Verified, message);
  s.Free;
  s := TVekUnzStream.Create(Put('one.gz', helloGz));
  s.ReadBuffer(b, 1);
  Check('not verified before the end', not s.Verified);
  s.Free; { raises nothing }
  s := TVekUnzStream.Create(Put('one.gz', helloGz));
  Check('Free let go of the stream', ReadAll(s, 4096, code, message) = helloSize, message);
  s.Free;
end;

var
  f: TFileStream;
  code: Int32;
  message: string;
  s: TVekUnzStream;
begin
  work := ParamStr(2);
  ForceDirectories(work);
  f := TFileStream.Create(IncludeTrailingPathDelimiter(ParamStr(1)) + 'hello.gz', fmOpenRead);
  SetLength(helloGz, f.Size);
  f.ReadBuffer(helloGz[0], f.Size);
  f.Free;
  s := TVekUnzStream.Create(IncludeTrailingPathDelimiter(ParamStr(1)) + 'hello.gz');
  helloSize := ReadAll(s, 65536, code, message);
  s.Free;
  Reading;
  Failures;
  EarlyStopAndOneStream;
  WriteLn(passed, ' passed, ', failed, ' failed');
  if failed > 0 then
    Halt(1);
end.
