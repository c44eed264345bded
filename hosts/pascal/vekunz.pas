{ vekunz.pas - the six functions of vekunz32 for Free Pascal and Delphi, with the numbers of vekunz.h. }
unit vekunz;

{$ifdef fpc}{$mode delphi}{$endif}

interface

const
  { The shared library under Unix (linked as -lvekunz32), the DLL on Windows. }
{$ifdef mswindows}
  VEKUNZ_LIBRARY = 'vekunz32.dll';
{$else}
  VEKUNZ_LIBRARY = 'vekunz32';
{$endif}

  VEKUNZ_DETECT = 0;
  VEKUNZ_ZIP = 1;
  VEKUNZ_GZIP = 2;
  VEKUNZ_OPEN_OK = 0;
  VEKUNZ_OPEN_NOMEM = 1;
  VEKUNZ_OPEN_FAILED = 10;
  VEKUNZ_CLOSE_OK = 0;
  VEKUNZ_CLOSE_FAILED = -1;
  VEKUNZ_CLOSE_UNKNOWN_NEXT = 5;
  VEKUNZ_CLOSE_MORE = 6;

{ The declarations of include/vekunz.h: cdecl on every platform, Int32 and UInt32 for int and uint32_t (LongInt is
  64-bit in Delphi for 64-bit Unix), bound to the underscore names, which the shared library and both Windows DLLs
  export alike. One stream per process: a VekUnzOpen while a stream is open ends that stream unverified. }
function VekUnzAlloc: Int32; cdecl; external VEKUNZ_LIBRARY name '_VekUnzAlloc';
function VekUnzOpen(path: PAnsiChar; ziptype: Int32): Int32; cdecl; external VEKUNZ_LIBRARY name '_VekUnzOpen';
function VekUnzRead(buf: Pointer; len: UInt32): Int32; cdecl; external VEKUNZ_LIBRARY name '_VekUnzRead';
procedure VekUnzFree; cdecl; external VEKUNZ_LIBRARY name '_VekUnzFree';
function VekUnzClose: Int32; cdecl; external VEKUNZ_LIBRARY name '_VekUnzClose';
function VekGetOrigSize(path: PAnsiChar): UInt32; cdecl; external VEKUNZ_LIBRARY name '_VekGetOrigSize';

{ A result of VekUnzClose with its name in vekunz.h and its meaning: '6 (VEKUNZ_CLOSE_MORE): ...'. }
function VekUnzCloseText(code: Int32): AnsiString;

implementation

function VekUnzCloseText(code: Int32): AnsiString;
begin
  case code of
    VEKUNZ_CLOSE_OK:
      Result := '0 (VEKUNZ_CLOSE_OK): read to its end and verified';
    VEKUNZ_CLOSE_FAILED:
      Result := '-1 (VEKUNZ_CLOSE_FAILED): not verified: no header was read, a read failed, the data is corrupt, ' +
        'or its CRC-32 or length does not match';
    VEKUNZ_CLOSE_UNKNOWN_NEXT:
      Result := '5 (VEKUNZ_CLOSE_UNKNOWN_NEXT): the zip member verified, but what follows it is neither the ' +
        'central directory nor another member';
    VEKUNZ_CLOSE_MORE:
      Result := '6 (VEKUNZ_CLOSE_MORE): the data was not read to its end, or another zip member follows the ' +
        'verified one';
  else
    Str(code, Result);
    Result := Result + ': a result vekunz.h does not name';
  end;
end;

end.
