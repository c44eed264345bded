{ example.pas - writes the decompressed data of a gzip or zip file to standard output, in reads of READ_SIZE bytes
  (default 64 KiB); exits 0 only when the close verified it. }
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

var
  size, n, rc: Int32;
  buf: array of Byte;
  path: AnsiString;
begin
  size := 65536;
  if (ParamCount < 1) or (ParamCount > 2) or ((ParamCount = 2) and
    (not TryStrToInt(ParamStr(2), size) or (size < 1))) then
  begin
    WriteLn(StdErr, 'usage: vekunzpas FILE [READ_SIZE]');
    Halt(2);
  end;
  path := ParamStr(1);
  if VekUnzOpen(PAnsiChar(path), VEKUNZ_DETECT) <> VEKUNZ_OPEN_OK then
  begin
    VekUnzClose; { after VEKUNZ_OPEN_NOMEM the file is held until the close }
    WriteLn(StdErr, 'vekunzpas: ', path, ': cannot be opened');
    Halt(1);
  end;
  SetLength(buf, size);
  repeat
    n := VekUnzRead(@buf[0], size);
    if (n > 0) and not WriteAll(@buf[0], n) then
    begin
      { Standard output failed, which is the one thing to say: the close can only add that the data was not read to
        its end. (A reader that went away ends the program by SIGPIPE before this.) }
      WriteLn(StdErr, 'vekunzpas: standard output: ', SysErrorMessage(GetLastOSError));
      VekUnzClose;
      Halt(1);
    end;
  until n <= 0;
  if n < 0 then
    WriteLn(StdErr, 'vekunzpas: ', path, ': read returned -1: not a gzip or zip header this library reads, ',
      'a method other than deflate, corrupt or truncated data, or a read error of the file');
  rc := VekUnzClose;
  if rc <> VEKUNZ_CLOSE_OK then
    WriteLn(StdErr, 'vekunzpas: ', path, ': close returned ', VekUnzCloseText(rc));
  if (n < 0) or (rc <> VEKUNZ_CLOSE_OK) then
    Halt(1);
end.
