{ example.pas - writes the decompressed data of a gzip file (every member) or of a zip archive's first member to
  standard output, in reads of READ_SIZE bytes (default 64 KiB), at most LIMIT bytes; exits 0 only when the data was
  read to its end and verified, or stopped at LIMIT. }
program example;

{$ifdef fpc}{$mode delphi}{$endif}

uses
  SysUtils, vekunz;

{ Writes n bytes to standard output, also when the system takes them in parts; false when a write failed. }
function WriteAll(p: PByte; n: Int32): Boolean;
var
  done: Int32;
begin
  while n > 0 do
  begin
    done := FileWrite(StdOutputHandle, p^, n);
    if done <= 0 then
      Exit(False);
    Inc(p, done);
    Dec(n, done);
  end;
  Result := True;
end;

{ Standard output failed, which is the one thing to say. (A reader that went away ends the program by SIGPIPE
  before this.) }
procedure OutputFailed;
begin
  WriteLn(StdErr, 'vekunzpas: standard output: ', SysErrorMessage(GetLastOSError));
  Halt(1);
end;

var
  size, n: Int32;
  limit: Int64;
  buf: array of Byte;
  data: TVekUnzStream;
begin
  size := 65536;
  limit := High(Int64);
  if (ParamCount < 1) or (ParamCount > 3) or ((ParamCount >= 2) and
    (not TryStrToInt(ParamStr(2), size) or (size < 1))) or ((ParamCount = 3) and
    (not TryStrToInt64(ParamStr(3), limit) or (limit < 0))) then
  begin
    WriteLn(StdErr, 'usage: vekunzpas FILE [READ_SIZE [LIMIT]]');
    Halt(2);
  end;
  SetLength(buf, size);
  data := nil;
  try
    data := TVekUnzStream.Create(ParamStr(1));
    repeat
      if limit < size then
        size := limit;
      n := data.Read(buf[0], size);
      if not WriteAll(@buf[0], n) then
        OutputFailed;
      Dec(limit, n);
    until (n < size) or (limit = 0);
    data.Free; { before the end too: stopping at LIMIT is no error }
  except
    on E: EVekUnzError do
    begin
      { The bytes the failed read placed before the fault are written, then the reason. }
      if (E.BytesRead > 0) and not WriteAll(@buf[0], E.BytesRead) then
        OutputFailed;
      WriteLn(StdErr, 'vekunzpas: ', E.Message);
      data.Free;
      Halt(1);
    end;
  end;
end.
